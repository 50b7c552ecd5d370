/* A C program driving the C handle interface through a whole cycle:
 *   c_api_cycle DET CLS REC KEYS FOLDER/ IMAGE
 * prints the recognised text between two markers and exits 0, or exits
 * non-zero naming the step that failed. */
#include <stdio.h>
#include <stdlib.h>

#include "ardux/OcrApi.h"

#if __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(OcrDetectParams) == 20, "five packed 4-byte fields");
#endif

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s DET CLS REC KEYS FOLDER/ IMAGE\n", argv[0]);
    return 2;
  }
  OcrEngineHandle handle = OcrInit(argv[1], argv[2], argv[3], argv[4], 1);
  if (handle == NULL) return 3;
  OcrDetectParams params = {0, 0, 0.0f, 0.0f, 0.0f};
  if (OcrDetect(handle, argv[5], argv[6], &params) != 1) {
    OcrDestroy(handle);
    return 4;
  }
  int32_t len = OcrGetLen(handle);
  char* text = (char*)malloc((size_t)len);
  if (text == NULL || OcrGetResult(handle, text, len) != 1) {
    free(text);
    OcrDestroy(handle);
    return 5;
  }
  printf("<<%s>>\n", text);
  free(text);
  OcrDestroy(handle);
  return 0;
}

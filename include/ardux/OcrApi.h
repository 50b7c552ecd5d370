/*
 * Ardux OCR C handle interface.
 *
 * Calling order: OcrInit (or OcrInitThreads) once; then, any number of times, OcrDetect followed
 * by OcrGetLen and OcrGetResult; then OcrDestroy once.
 *
 * Ownership: the handle belongs to the caller from OcrInit until it is given
 * to OcrDestroy (exactly once). The text from OcrGetResult is a copy in the
 * caller's buffer. The handle keeps its models loaded for its whole life.
 *
 * Threads: a handle serves one thread at a time; different handles share
 * nothing and may be used from different threads at once.
 *
 * Errors: no function lets a failure escape. OcrInit returns NULL when a model
 * or the character list cannot be loaded, OcrDetect returns 0 when the image
 * cannot be read or a parameter is out of range; both print a one-line reason
 * on standard error.
 *
 *   OcrEngineHandle h = OcrInit("det_model", "cls_model", "rec_model", "keys.txt", 2);
 *   OcrDetectParams p = {0};                 // all defaults
 *   if (h && OcrDetect(h, "pages/", "scan.png", &p)) {
 *     char buf[4096];
 *     if (OcrGetLen(h) <= (int32_t)sizeof buf) OcrGetResult(h, buf, sizeof buf);
 *   }
 *   OcrDestroy(h);
 */
#ifndef ARDUX_OCR_API_H
#define ARDUX_OCR_API_H

#include <stdint.h>

#if defined(_WIN32)
#define ARDUX_OCR_API __declspec(dllexport)
#else
#define ARDUX_OCR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An engine with its loaded models and the text of its last detection. */
typedef struct OcrEngine* OcrEngineHandle;

/* Detection parameters: five packed 4-byte fields. A field that is exactly 0
 * (or -0.0) takes its default; every other value is used as given, and
 * OcrDetect refuses one out of range (padding above 10000, a threshold
 * outside 0..1, unClipRatio not above 0 or above 10, NaN). A padding below 0
 * adds no border; a maxSideLen of 0 or less bounds the detector's side by
 * 4096 only. */
typedef struct OcrDetectParams {
  int32_t padding;      /* white border added around the image, px; default 50 */
  int32_t maxSideLen;   /* bound of the longer side given to the detector; default 1024 */
  float boxScoreThresh; /* minimum box score; default 0.6 */
  float boxThresh;      /* probability map threshold; default 0.3 */
  float unClipRatio;    /* box growth ratio; default 2.0 */
} OcrDetectParams;

/* Creates an engine and loads the detector, direction classifier and
 * recogniser models and the character list. numThread is the runtime's
 * inter-op thread count of each model, which the runtime uses only to run
 * independent operators side by side; the models run their operators one
 * after another, so it changes nothing, and every model run uses the
 * runtime's default pool of one thread per core (OcrInitThreads sizes that
 * pool). Returns NULL (and prints why) when a path is NULL, a model cannot be
 * loaded or does not fit its role, or the character list cannot be read
 * (missing, not a regular file, not UTF-8) or does not match the recogniser's
 * classes. */
ARDUX_OCR_API OcrEngineHandle OcrInit(const char* detPath, const char* clsPath, const char* recPath,
                                      const char* keysPath, int32_t numThread);

/* OcrInit with the threads of each model run: threads sizes the runtime's
 * pool that does the work inside one operator (intra-op), for each of the
 * three models; 0 keeps the default of one thread per core. N handles used
 * at once on C cores want C / N each, so that they do not oversubscribe the
 * cores. The results are the same whatever the count. The models are opened
 * at the runtime's full graph optimisation level, which reads a page about
 * 1.4 times as fast as OcrInit's extended level; a score may differ from
 * OcrInit's in its last digits. A negative count gives NULL; failures are
 * reported as by OcrInit, under this function's name. */
ARDUX_OCR_API OcrEngineHandle OcrInitThreads(const char* detPath, const char* clsPath,
                                             const char* recPath, const char* keysPath,
                                             int32_t threads);

/* Recognises the image file path + imgName (path is a folder ending in its
 * separator, or ""), with direction classification and the page-wide
 * majority direction. Returns 1 when text was found and stored, 0 otherwise;
 * a detection without text keeps the previously stored text. An image that
 * cannot be read, is above the pixel limit (see ardux/InputLimits.h) or a
 * parameter out of range gives 0 and a one-line reason on standard error. */
ARDUX_OCR_API int8_t OcrDetect(OcrEngineHandle handle, const char* path, const char* imgName,
                               OcrDetectParams* param);

/* Length of the stored text plus 1 (room for the terminating NUL); 0 for a
 * NULL handle. */
ARDUX_OCR_API int32_t OcrGetLen(OcrEngineHandle handle);

/* Copies the stored text, one region per line, without its final newline and
 * NUL-terminated, into buf when bufLen is at least OcrGetLen(handle). Returns
 * 1 when it wrote, 0 otherwise (nothing is written then). Before any
 * successful detection it writes an empty string. */
ARDUX_OCR_API int8_t OcrGetResult(OcrEngineHandle handle, char* buf, int32_t bufLen);

/* Releases the engine and its models; NULL is ignored. */
ARDUX_OCR_API void OcrDestroy(OcrEngineHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* ARDUX_OCR_API_H */

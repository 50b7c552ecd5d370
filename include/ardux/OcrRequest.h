// The library's request functions: one call answers one image, loading its
// models anew and releasing everything except the returned text.
//
// A result is either a document in a new[] array that the caller owns
// (release it with delete[], or with OcrFreeResult from a caller that does
// not share this library's C++ runtime) or, when an input file is missing,
// a static empty string that must not be released (OcrFreeResult ignores it).
#ifndef ARDUX_OCR_REQUEST_H
#define ARDUX_OCR_REQUEST_H

#ifndef ARDUX_OCR_API
#if defined(_WIN32)
#define ARDUX_OCR_API __declspec(dllexport)
#else
#define ARDUX_OCR_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus

// Recognises the image file imagePath with the configuration configText (the
// key-and-value text itself, not a file name) and returns the result document
// {"language","textAngle","orientation","cost","lines"}; cost is the seconds
// spent recognising, not loading the models, which are loaded anew on every
// call from det_model_dir ("det_model", "cls_model"), rec_model_dir
// ("rec_model") and char_list_file. When the image or one of these files does
// not exist (checked in that order), prints "Target image not found: <path>",
// "Model det file not found: ...", "Model cls file not found: ...", "Model
// rec file not found: ..." or "keys file not found: ..." to standard error and
// returns the static empty result. Throws std::invalid_argument for a null
// argument and, with std::out_of_range, for a configuration whose numeric
// keys are missing or not numbers; std::invalid_argument "cannot read image:
// ..." for an image that cannot be read or decoded or is above
// maxImagePixels() (InputLimits.h); Ort::Exception for a model that cannot be
// loaded or does not fit its role; std::runtime_error for a character list
// that cannot be read or is not UTF-8.
ARDUX_OCR_API const char* OcrDecode(const char* configText, const char* imagePath);

// How the page in imagePath is turned, using the model modelDir + "/ori_model":
// {"orientation":"0"|"90"|"180"|"270","cost":seconds,"image":imagePath}.
// cost covers classification only, not model loading. When imagePath (checked
// first) or the model does not exist, prints "Target image not found: <path>"
// or "Model orientation file not found: <model path>" to standard error and
// returns the static empty result. Throws std::invalid_argument for a null
// argument; the classifier's exceptions (Ort::Exception for a model that
// cannot be loaded, std::invalid_argument "cannot read image: ..." for an
// image that cannot be read or decoded or is above maxImagePixels(),
// std::runtime_error for an unusable model output) pass through.
ARDUX_OCR_API const char* OcrOrientation(const char* modelDir, const char* imagePath);

extern "C" {
#endif

// Releases a result of OcrDecode or OcrOrientation; null and the static
// empty result are ignored. Never throws.
ARDUX_OCR_API void OcrFreeResult(const char* result);

#ifdef __cplusplus
}
#endif

#endif  // ARDUX_OCR_REQUEST_H

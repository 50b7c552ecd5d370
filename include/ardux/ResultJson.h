// The JSON documents the requests return, and the text they hand to callers.
//
// The recognition document is {"language","textAngle","orientation","cost",
// "lines"}; the orientation document is {"orientation","cost","image"}. Both
// start from a fixed template, are filled in place and are written compactly
// by ToJsonResult. Recognised texts travel in Base64, so only the language,
// the image path and the point lists are ever escaped.
#ifndef ARDUX_RESULT_JSON_H
#define ARDUX_RESULT_JSON_H

#include <rapidjson/document.h>

#include <string>

#include "ardux/OcrStruct.h"

// The templates the two documents start from.
extern const char kResultTemplate[];
extern const char kOrientationTemplate[];

// A document equal to kResultTemplate (kOrientationTemplate), member for member.
rapidjson::Document newResultDocument();
rapidjson::Document newOrientationDocument();

// Appends one line object to the document's "lines" for every block of
// result.textBlocks, in order, skipping blocks whose boxScore is NaN or that
// have fewer than four corners. A score that is not finite (and the score of
// a line without character scores) is written as the integer 0. Throws
// std::invalid_argument when the document has no "lines" array.
void fillResultLines(rapidjson::Document& document, const DetectResult& result);

// fillResultLines, then "language" set to a copy of language. Throws
// std::invalid_argument when the document lacks "lines" or "language".
void fillResultDocument(rapidjson::Document& document, const DetectResult& result,
                        const std::string& language);

// Sets the document's "cost" to cost (seconds) and returns the compact text
// of the whole document (no line breaks, no final line feed; doubles in the
// shortest form that reads back exactly, integral ones with ".0"). Throws
// std::invalid_argument when the document has no "cost" member or cost is not
// finite, std::runtime_error when the document holds a value JSON cannot
// express.
std::string ToJsonResult(rapidjson::Document& document, double cost);

// Standard Base64 (RFC 4648, '+' and '/', '=' padding) of bytes; "" for "".
std::string base64_encode(const std::string& bytes);

// text with JSON escapes: \b \t \n \f \r \" \\, other bytes below 0x20 as
// \u00xx (lower-case hex); every other byte, UTF-8 included, unchanged.
std::string escape_json(const std::string& text);

// The text a request returns when an input file is missing: a static "" the
// caller must not release. The same pointer every time.
const char* emptyResult();

// A copy of text with its NUL in a new[] array that the caller releases with
// delete[] (or OcrFreeResult). Never returns null.
const char* copyResultText(const std::string& text);

#endif  // ARDUX_RESULT_JSON_H

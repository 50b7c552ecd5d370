// A searchable PDF: every page is the page image at its true size (pixels
// over resolution) with the recognised words laid over it as invisible text
// (render mode 3), each word scaled to its box, in reading order, so text
// extraction, search and selection find the words where their ink is.
//
// JPEG files go in as they are (DCTDecode); every other image losslessly
// (FlateDecode of its pixels: grey as grey, black and white as 1 bit). The text uses one font for
// all of Unicode: a glyphless TrueType font as a CIDFontType2 with Identity-H encoding, each
// character coded by its code point (one beyond the Basic Multilingual Plane
// by a code of its own) and a ToUnicode map saying which character each code
// is, so Chinese is searchable as well as Latin, and a page's codes mean the
// same in every document.
#ifndef ARDUX_PDF_WRITER_H
#define ARDUX_PDF_WRITER_H

#include <string>
#include <vector>

#include "ardux/PageResult.h"

// The whole PDF file (DocumentWriter, ardux/DocumentWriter.h, writes it page by page,
// each page as it comes). Each page's image is page.image when that is set, else
// the bytes page.encoded, else the file page.imageFile. Throws std::runtime_error naming the file
// when an image cannot be read or decoded, and std::invalid_argument for a page with no size or a
// resolution that is not positive.
std::string writePdf(const std::vector<PageResult>& pages);

#endif  // ARDUX_PDF_WRITER_H

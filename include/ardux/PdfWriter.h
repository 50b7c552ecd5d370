// A searchable PDF: every page is the page image at its true size (pixels
// over resolution) with the recognised words laid over it as invisible text
// (render mode 3), each word scaled to its box, in reading order, so text
// extraction, search and selection find the words where their ink is.
//
// JPEG files go in as they are (DCTDecode); every other image losslessly
// (FlateDecode of its pixels). The text uses one font for all of Unicode: a
// glyphless TrueType font as a CIDFontType2 with Identity-H encoding, each
// distinct character given its own code and a ToUnicode map saying which
// character it is, so Chinese is searchable as well as Latin.
#ifndef ARDUX_PDF_WRITER_H
#define ARDUX_PDF_WRITER_H

#include <string>
#include <vector>

#include "ardux/PageResult.h"

// The whole PDF file. Each page's image is page.image when that is set, else
// the file page.imageFile. Throws std::runtime_error naming the file when an
// image cannot be read or decoded, and std::invalid_argument for a page with
// no size or a resolution that is not positive.
std::string writePdf(const std::vector<PageResult>& pages);

#endif  // ARDUX_PDF_WRITER_H

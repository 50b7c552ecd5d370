// hOCR 1.2: an XHTML document with one ocr_page per page, holding
// ocr_carea (block) > ocr_par > ocr_line > ocrx_word, each with its bbox;
// words carry x_wconf (0..100), pages their image file, ppageno (0 for the
// first page) and scan_res.
#ifndef ARDUX_HOCR_WRITER_H
#define ARDUX_HOCR_WRITER_H

#include <string>
#include <vector>

#include "ardux/PageResult.h"

// The whole document, UTF-8 (DocumentWriter, ardux/DocumentWriter.h, writes it page by
// page). Never throws but for memory.
std::string writeHocr(const std::vector<PageResult>& pages);

#endif  // ARDUX_HOCR_WRITER_H

// ALTO 4 (namespace http://www.loc.gov/standards/alto/ns-v4#), measurement
// unit pixel: Layout > Page > PrintSpace > TextBlock > TextLine > String, with
// SP between the words of a line. Each paragraph is a TextBlock (ALTO has no
// paragraph level); String WC is the word's score 0..1.
#ifndef ARDUX_ALTO_WRITER_H
#define ARDUX_ALTO_WRITER_H

#include <string>
#include <vector>

#include "ardux/PageResult.h"

// The whole document, UTF-8, one Page element per page (DocumentWriter writes it page
// by page). Never throws but for
// memory.
std::string writeAlto(const std::vector<PageResult>& pages);

#endif  // ARDUX_ALTO_WRITER_H

// Small synthetic pages for the writer tests: every level of a page, text
// that needs escaping, Chinese and a character beyond 16 bits, a turned
// page, a 1-bit page and one with an alpha channel and no text. The images
// are in memory, so nothing depends on the files of the machine.
#ifndef ARDUX_TEST_WRITER_PAGES_H
#define ARDUX_TEST_WRITER_PAGES_H

#include <vector>

#include "ardux/PageResult.h"

std::vector<PageResult> writerPages();

#endif  // ARDUX_TEST_WRITER_PAGES_H

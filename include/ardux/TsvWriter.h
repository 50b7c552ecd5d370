// Tab-separated results in the 12 columns other OCR tools write, so scripts
// made for them read ours unchanged:
//   level page_num block_num par_num line_num word_num left top width height conf text
// level 1 page, 2 block, 3 paragraph, 4 line, 5 word; numbers count from 1
// within their parent (0 for the levels above the row's own); conf is the
// word's score in percent and -1 on rows that are not words.
#ifndef ARDUX_TSV_WRITER_H
#define ARDUX_TSV_WRITER_H

#include <string>
#include <vector>

#include "ardux/PageResult.h"

// The header line and the rows of every page, each line ended by "\n". Tabs
// and line breaks inside a word become spaces. Never throws but for memory.
std::string writeTsv(const std::vector<PageResult>& pages);

#endif  // ARDUX_TSV_WRITER_H

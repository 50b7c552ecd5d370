/*
 * Sorts recognised lines into layout blocks by horizontal overlap alone. Lines sharing x pixels,
 * directly or through a chain of other lines, end up in one union-find set, and each set becomes a
 * block with a single paragraph. Lines in a block run downwards, blocks run left to right.
 */
#include "ardux/PageLayout.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace {

int findRoot(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

bool overlapHorizontally(const cv::Rect& a, const cv::Rect& b) {
  // Strict, so boxes that only touch stay apart: x 0 to 10 and 10 to 20 give 10 < 10.
  return std::max(a.x, b.x) < std::min(a.x + a.width, b.x + b.width);
}

}  // namespace

std::vector<PageBlock> groupLinesIntoBlocks(std::vector<PageLine> lines) {
  lines.erase(
      std::remove_if(lines.begin(), lines.end(), [](const PageLine& l) { return l.words.empty(); }),
      lines.end());
  const int n = static_cast<int>(lines.size());
  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (overlapHorizontally(lines[i].box, lines[j].box)) {
        parent[findRoot(parent, i)] = findRoot(parent, j);
      }
    }
  }
  std::vector<std::vector<int>> columns;
  // Indexed by a set's root line; -1 marks a root that has no column yet.
  std::vector<int> columnOf(n, -1);
  for (int i = 0; i < n; ++i) {
    const int root = findRoot(parent, i);
    if (columnOf[root] < 0) {
      columnOf[root] = static_cast<int>(columns.size());
      columns.emplace_back();
    }
    columns[columnOf[root]].push_back(i);
  }
  std::vector<PageBlock> blocks;
  for (auto& members : columns) {
    // Top to bottom, lines at one height from left to right.
    std::sort(members.begin(), members.end(), [&](int a, int b) {
      const cv::Rect &ra = lines[a].box, &rb = lines[b].box;
      return std::tie(ra.y, ra.x) < std::tie(rb.y, rb.x);
    });
    PageParagraph paragraph;
    for (int i : members) {
      paragraph.box = unionBox(paragraph.box, lines[i].box);
      // Each index is in one column only, so no line is moved twice.
      paragraph.lines.push_back(std::move(lines[i]));
    }
    PageBlock block;
    block.box = paragraph.box;
    block.paragraphs.push_back(std::move(paragraph));
    blocks.push_back(std::move(block));
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const PageBlock& a, const PageBlock& b) { return a.box.x < b.box.x; });
  return blocks;
}

/*
 * Gathers recognised lines into blocks with bounding boxes, in two ways. One joins lines whose x
 * ranges overlap, directly or through other lines, and makes one paragraph of each such column.
 * The other follows an order worked out beforehand, whose region numbers index the given lines,
 * and opens a block where a paragraph does not overlap the one before it. Both move the words out
 * of the lines they are given and drop lines without words.
 */
#include "ardux/PageLayout.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace {

// Union-find lookup that points nodes on its way at their grandparents, so later lookups take
// fewer steps. A root is its own parent.
int findRoot(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Strict, so boxes that only touch do not overlap: 0 to 10 and 10 to 20 give 10 < 10.
bool overlapHorizontally(const cv::Rect& a, const cv::Rect& b) {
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
        // Joining is transitive: a heading across two columns puts both in one group, though they
        // do not overlap each other.
        parent[findRoot(parent, i)] = findRoot(parent, j);
      }
    }
  }
  std::vector<std::vector<int>> columns;
  // Indexed by root, -1 until that root's first line opens a column.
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

std::vector<PageBlock> blocksFromReadingOrder(const ReadingOrder& order,
                                              std::vector<PageLine> regionLines) {
  // Across the reading direction: x for text that runs left or right,
  // y for text that runs up or down the image.
  const bool sideways = order.pageTurn == 90 || order.pageTurn == 270;
  auto overlapAcross = [sideways](const cv::Rect& a, const cv::Rect& b) {
    if (!sideways) return overlapHorizontally(a, b);
    return std::max(a.y, b.y) < std::min(a.y + a.height, b.y + b.height);
  };
  std::vector<PageBlock> blocks;
  cv::Rect previous;  // the last paragraph's box
  for (const ReadingBlock& readingBlock : order.blocks) {
    PageParagraph paragraph;
    for (const ReadingLine& readingLine : readingBlock.lines) {
      PageLine line;
      for (const int region : readingLine.regions) {
        if (region < 0 || region >= static_cast<int>(regionLines.size())) continue;
        for (PageWord& w : regionLines[region].words) {
          line.box = unionBox(line.box, w.box);
          line.words.push_back(std::move(w));
        }
        // Emptied so that a region listed a second time adds no moved-from words.
        regionLines[region].words.clear();
      }
      if (line.words.empty()) continue;
      paragraph.box = unionBox(paragraph.box, line.box);
      paragraph.lines.push_back(std::move(line));
    }
    if (paragraph.lines.empty()) continue;
    // Compared with the last paragraph kept, not the whole block's box, so a block can drift
    // sideways step by step.
    if (blocks.empty() || !overlapAcross(previous, paragraph.box)) blocks.emplace_back();
    previous = paragraph.box;
    blocks.back().box = unionBox(blocks.back().box, paragraph.box);
    blocks.back().paragraphs.push_back(std::move(paragraph));
  }
  return blocks;
}

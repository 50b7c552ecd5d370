#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ardux/ReadingOrder.h"

namespace {

// A region as the detector gives it: corners top-left, top-right,
// bottom-right, bottom-left of the rectangle r.
TextBlock region(const std::string& text, cv::Rect r, int angleIndex = 0) {
  TextBlock b;
  b.text = text;
  b.corners = {r.tl(), {r.x + r.width, r.y}, r.br(), {r.x, r.y + r.height}};
  b.angleIndex = angleIndex;
  return b;
}

// The same layout on a page turned clockwise by quarter turns (of a
// 2000 x 2000 page): what the detector sees then, with the direction the
// classifier gives the crops.
TextBlock turnedRegion(const std::string& text, cv::Rect r, int quarters) {
  cv::Rect t = r;
  int angle = 0;
  if (quarters == 1) t = cv::Rect(2000 - r.y - r.height, r.x, r.height, r.width);
  if (quarters == 2) {
    t = cv::Rect(2000 - r.x - r.width, 2000 - r.y - r.height, r.width, r.height);
    angle = 1;
  }
  if (quarters == 3) {
    t = cv::Rect(r.y, 2000 - r.x - r.width, r.height, r.width);
    angle = 1;  // a tall crop is turned counter-clockwise: this one comes out upside down
  }
  return region(text, t, angle);
}

struct Row {
  std::string text;
  cv::Rect box;
};

// A title over two columns whose rows line up (the hardest case for reading
// across), the right column with a paragraph gap, and a footer.
const std::vector<Row> kTwoColumns = {
    {"Title", {100, 50, 1500, 40}}, {"L1", {100, 150, 700, 30}}, {"L2", {100, 190, 700, 30}},
    {"L3", {100, 230, 700, 30}},    {"L4", {100, 270, 500, 30}}, {"R1", {900, 150, 700, 30}},
    {"R2", {900, 190, 700, 30}},    {"R3", {900, 270, 700, 30}}, {"Footer", {100, 400, 1500, 30}},
};
const std::string kTwoColumnsText = "Title\nL1\nL2\nL3\nL4\nR1\nR2\nR3\nFooter\n";

std::vector<TextBlock> shuffled(std::vector<TextBlock> regions) {
  std::mt19937 random(7);
  std::shuffle(regions.begin(), regions.end(), random);
  return regions;
}

}  // namespace

TEST(ReadingOrder, LayoutsReadAsAPersonReadsThem) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string text;
  } cases[] = {
      {"one column",
       {{"a", {50, 300, 400, 30}}, {"b", {50, 100, 600, 30}}, {"c", {50, 200, 500, 30}}},
       "b\nc\na\n"},
      {"two columns, title, footer", kTwoColumns, kTwoColumnsText},
      {"pieces of one line joined left to right",
       {{"Total:", {50, 100, 200, 30}},
        {"41.50", {700, 104, 150, 30}},
        {"The quick brown fox jumps over", {50, 50, 800, 30}},
        {"and the lazy dog sleeps on", {50, 150, 780, 30}}},
       "The quick brown fox jumps over\nTotal: 41.50\nand the lazy dog sleeps on\n"},
      {"three columns",
       {{"c1", {700, 100, 250, 30}},
        {"a1", {50, 100, 250, 30}},
        {"b2", {380, 140, 250, 30}},
        {"b1", {380, 100, 250, 30}},
        {"a2", {50, 140, 250, 30}},
        {"c2", {700, 140, 250, 30}}},
       "a1\na2\nb1\nb2\nc1\nc2\n"},
      {"left-aligned heading above two columns",
       {{"Heading", {100, 50, 300, 40}},
        {"L1", {100, 150, 700, 30}},
        {"R1", {900, 150, 700, 30}},
        {"L2", {100, 190, 700, 30}},
        {"R2", {900, 190, 700, 30}}},
       "Heading\nL1\nL2\nR1\nR2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextBlock> regions;
    for (const auto& row : c.rows) regions.push_back(region(row.text, row.box));
    EXPECT_EQ(arrangeReadingOrder(shuffled(regions)).text(), c.text);
  }
}

TEST(ReadingOrder, TurnedPagesReadTopToBottomOfTheTurnedPage) {
  for (int quarters : {0, 1, 2, 3}) {
    SCOPED_TRACE(quarters);
    std::vector<TextBlock> regions;
    for (const auto& row : kTwoColumns)
      regions.push_back(turnedRegion(row.text, row.box, quarters));
    const ReadingOrder order = arrangeReadingOrder(shuffled(regions));
    EXPECT_EQ(order.pageTurn, 90 * quarters);
    EXPECT_EQ(order.text(), kTwoColumnsText);
  }
}

TEST(ReadingOrder, LinesCloseTogetherInOneColumnFormABlock) {
  std::vector<TextBlock> regions;
  for (const auto& row : kTwoColumns) regions.push_back(region(row.text, row.box));
  const ReadingOrder order = arrangeReadingOrder(regions);
  std::vector<std::string> blocks;
  for (const auto& block : order.blocks) {
    std::string lines;
    for (const auto& line : block.lines) lines += line.text + "|";
    blocks.push_back(lines);
  }
  EXPECT_EQ(blocks,
            (std::vector<std::string>{"Title|", "L1|L2|L3|L4|", "R1|R2|", "R3|", "Footer|"}));
  // Boxes and indexes lead back to the regions.
  EXPECT_EQ(order.blocks[1].box, cv::Rect(100, 150, 700, 150));
  EXPECT_EQ(order.blocks[0].lines[0].regions, std::vector<int>{0});
  EXPECT_EQ(order.blocks[0].lines[0].box, cv::Rect(100, 50, 1500, 40));
}

TEST(ReadingOrder, EmptyPagesAndRegionsWithoutCornersAreHandled) {
  const ReadingOrder none = arrangeReadingOrder({});
  EXPECT_TRUE(none.blocks.empty());
  EXPECT_EQ(none.text(), "");
  EXPECT_EQ(none.pageTurn, 0);

  std::vector<TextBlock> regions = {region("b", {0, 100, 100, 30}), TextBlock(),
                                    region("a", {0, 10, 100, 30})};
  regions[1].text = "cornerless";
  EXPECT_EQ(arrangeReadingOrder(regions).text(), "a\nb\ncornerless\n");

  // One region, and regions of zero size, stay whole.
  EXPECT_EQ(arrangeReadingOrder({region("only", {5, 5, 0, 0})}).text(), "only\n");
}

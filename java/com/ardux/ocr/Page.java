package com.ardux.ocr;

import java.util.List;

/**
 * One page read by {@link OcrEngine#read(String)}: its lines in reading order (columns left to
 * right, each top to bottom), the same lines as the result document of {@link
 * OcrEngine#detectText}.
 *
 * @param width the page image's width, px
 * @param height the page image's height, px
 * @param language the pack that read it ("en" or "zh")
 * @param lines the lines in reading order
 */
public record Page(int width, int height, String language, List<Line> lines) {
  public Page {
    lines = List.copyOf(lines);
  }

  /** Every line's text followed by "\n", in reading order; "" for no lines. */
  public String text() {
    StringBuilder out = new StringBuilder();
    for (Line line : lines) out.append(line.text()).append('\n');
    return out.toString();
  }

  /** Every word of the page, line by line. */
  public List<Word> words() {
    return lines.stream().flatMap(l -> l.words().stream()).toList();
  }
}

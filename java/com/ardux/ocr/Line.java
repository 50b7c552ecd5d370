package com.ardux.ocr;

import java.util.List;

/**
 * One line (one detected region) of a page.
 *
 * @param text the line, words separated by spaces
 * @param box the detected region's bounding rectangle
 * @param score 0..1, the mean of its characters' scores
 * @param words its words, left to right
 */
public record Line(String text, Box box, double score, List<Word> words) {
  public Line {
    words = List.copyOf(words);
  }

  /** Every character of the line, word by word. */
  public List<Char> chars() {
    return words.stream().flatMap(w -> w.chars().stream()).toList();
  }
}

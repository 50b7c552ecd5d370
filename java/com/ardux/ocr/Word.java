package com.ardux.ocr;

import java.util.List;

/**
 * One word of a line.
 *
 * @param text the word, no spaces
 * @param box its characters' bounding rectangle
 * @param score 0..1, the mean of its characters' scores
 * @param chars its characters, left to right
 */
public record Word(String text, Box box, double score, List<Char> chars) {
  public Word {
    chars = List.copyOf(chars);
  }
}

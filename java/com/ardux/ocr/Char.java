package com.ardux.ocr;

/**
 * One recognised character.
 *
 * @param text the character (UTF-8 text of one recogniser class)
 * @param box where it lies; all zeros when the recogniser gave no place
 * @param score 0..1
 */
public record Char(String text, Box box, double score) {}

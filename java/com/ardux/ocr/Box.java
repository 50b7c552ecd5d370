package com.ardux.ocr;

/** An axis-aligned rectangle in the pixels of the page image: its top-left corner and size. */
public record Box(int x, int y, int width, int height) {}

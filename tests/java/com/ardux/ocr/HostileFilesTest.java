package com.ardux.ocr;

import java.io.File;
import java.util.Arrays;

/**
 * Every K-th hostile file (made by tests/hostile/make_hostile.py) through both Java ways in: the
 * engine that keeps its models and the one-call {@link NativeLibrary#detectText}. {@code
 * HostileFilesTest MODELS_DIR FILES_DIR K}. Each call must answer or throw a RuntimeException
 * with a message; a crash ends the JVM with a status other than 0, which fails the test.
 */
public final class HostileFilesTest {
  private HostileFilesTest() {}

  public static void main(String[] args) {
    String models = args[0];
    File[] all = new File(args[1]).listFiles();
    int every = Integer.parseInt(args[2]);
    Arrays.sort(all);
    int answered = 0;
    int refused = 0;
    int failed = 0;
    try (OcrEngine engine = new OcrEngine(models)) {
      for (int i = 0; i < all.length; i += every) {
        String path = all[i].getPath();
        long start = System.nanoTime();
        for (int way = 0; way < 2; way++) {
          try {
            String json = way == 0 ? engine.detectText(path)
                                   : NativeLibrary.detectText(Example.config(models), path);
            if (json == null) {
              failed++;
              System.out.println("FAILED: null answer for " + path);
            } else {
              answered++;
            }
          } catch (RuntimeException e) {
            if (e.getMessage() == null || e.getMessage().isEmpty()) {
              failed++;
              System.out.println("FAILED: " + e + " without a message for " + path);
            } else {
              refused++;
            }
          }
        }
        System.out.printf("%s: %.1f s%n", all[i].getName(), (System.nanoTime() - start) / 1e9);
      }
    }
    System.out.println(
        answered + " answered, " + refused + " refused with a reason, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}

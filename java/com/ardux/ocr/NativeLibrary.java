package com.ardux.ocr;

/**
 * Java entry points of the Ardux OCR native library.
 *
 * <p>The library {@code libardux_ocrsystem} is loaded when the class is first used: from the file
 * named by the system property {@code ardux.ocr.library} when it is set, else from {@code
 * java.library.path} when a folder of it holds the library, else from the copy the jar carries for
 * its platform (Linux x86-64, with ONNX Runtime), extracted once into a private folder of the
 * user's cache ({@code $XDG_CACHE_HOME/ardux-ocr}, default {@code ~/.cache/ardux-ocr}) and checked
 * before it is loaded.
 *
 * <p>Both methods may be called from any number of threads at once; each call loads its model(s),
 * answers and releases everything. {@link OcrEngine} keeps the models loaded between calls.
 */
public final class NativeLibrary {
  /** System property naming the native library file to load instead of searching the path. */
  public static final String LIBRARY_PROPERTY = "ardux.ocr.library";

  private static final String NAME = "ardux_ocrsystem";

  static {
    String file = System.getProperty(LIBRARY_PROPERTY);
    String bundled = BundledLibrary.resourceFolder();
    if (file != null && !file.isEmpty()) {
      // System.load wants an absolute name; a relative one means the working directory.
      System.load(new java.io.File(file).getAbsolutePath());
    } else if (bundled == null || onLibraryPath()) {
      System.loadLibrary(NAME);
    } else {
      BundledLibrary.load(bundled);
    }
  }

  /** Whether a folder of java.library.path holds the library (what loadLibrary would find). */
  private static boolean onLibraryPath() {
    String path = System.getProperty("java.library.path", "");
    String name = System.mapLibraryName(NAME);
    for (String dir : path.split(java.io.File.pathSeparator)) {
      if (!dir.isEmpty() && new java.io.File(dir, name).isFile()) {
        return true;
      }
    }
    return false;
  }

  private NativeLibrary() {}

  /** Loads the native library (done once, by the first use of this class). */
  static void load() {}

  /**
   * Recognises the text of one image file.
   *
   * @param configText the configuration itself (key and value per line), not a file name
   * @param imagePath the image file
   * @return the result document (JSON), or "" when the image, a model or the keys file is missing
   *     (the reason is printed on standard error)
   * @throws IllegalArgumentException when the configuration cannot be read, or a string is not
   *     valid UTF-16 (a lone surrogate)
   * @throws NullPointerException when an argument is null
   * @throws RuntimeException when recognition fails (a model that cannot be loaded, an image that
   *     cannot be decoded)
   */
  public static native String detectText(String configText, String imagePath);

  /**
   * Tells how a page image is turned.
   *
   * @param modelDir the folder holding {@code ori_model}
   * @param imagePath the image file
   * @return {@code {"orientation":"0|90|180|270","cost":seconds,"image":path}}, or "" when the
   *     image or the model is missing
   * @throws IllegalArgumentException when a string is not valid UTF-16 (a lone surrogate)
   * @throws NullPointerException when an argument is null
   * @throws RuntimeException when classification fails
   */
  public static native String ocrOrientation(String modelDir, String imagePath);
}

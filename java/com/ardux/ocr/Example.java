package com.ardux.ocr;

/**
 * Recognises an image and prints its lines in reading order.
 *
 * <pre>
 * java -Dardux.ocr.library=build/libardux_ocrsystem.so -cp build/ardux-ocr.jar \
 *     com.ardux.ocr.Example models samples/hello.png
 * </pre>
 */
public final class Example {
  private Example() {}

  /** The configuration text for the models under {@code modelsDir}. */
  static String config(String modelsDir) {
    return "use_gpu 0\ngpu_id 0\ngpu_mem 4000\ncpu_math_library_num_threads 4\nuse_mkldnn 0\n"
        + "max_side_len 1024\ndet_db_thresh 0.3\ndet_db_box_thresh 0.5\n"
        + "det_db_unclip_ratio 1.6\nuse_angle_cls 1\ncls_thresh 0.9\nvisualize 0\n"
        + "verbose 0\nuse_tensorrt 0\nuse_fp16 0\nlanguage en\nimage_direction 0\n"
        + "det_model_dir " + modelsDir + "/det\n"
        + "rec_model_dir " + modelsDir + "/rec\n"
        + "char_list_file " + modelsDir + "/keys.txt\n";
  }

  public static void main(String[] args) throws java.io.IOException {
    if (args.length != 2) {
      System.err.println("usage: Example MODELS_DIR IMAGE");
      System.exit(2);
    }
    try (OcrEngine engine = new OcrEngine(args[0])) {
      Page page = engine.read(args[1]);
      for (Line line : page.lines()) {
        System.out.println(line.text());
      }
    }
  }
}

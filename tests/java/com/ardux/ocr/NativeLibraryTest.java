package com.ardux.ocr;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * Drives both native methods in a real JVM with the fixture models: {@code NativeLibraryTest
 * MODELS_DIR SHIPPED_MODELS_DIR}, the fixtures stamped with their contracts beside MODELS_DIR in
 * models_contract. Prints one line per check and "N passed, M failed"; exits 1 on any failure.
 */
public final class NativeLibraryTest {
  private static int passed;
  private static int failed;

  private static void check(boolean ok, String what) {
    if (ok) {
      passed++;
    } else {
      failed++;
      System.out.println("FAILED: " + what);
    }
  }

  /** A line the fixture models read: gray band, 'x' black blocks, ' ' light blue blocks. */
  private static void drawLine(Graphics2D g, int x0, int y0, String text) {
    g.setColor(new Color(100, 100, 100));
    g.fillRect(x0, y0, 12 + 32 * text.length(), 30);
    int x = x0 + 12;
    for (char c : text.toCharArray()) {
      if (c == ' ') {
        g.setColor(new Color(150, 150, 255));
        g.fillRect(x, y0 + 6, 20, 18);
      } else {
        g.setColor(new Color(20, 20, 20));
        g.fillRect(x, y0, 20, 30);
      }
      x += 32;
    }
  }

  private static Path writeImage(Path dir, String name, int width, int height, String... lines)
      throws Exception {
    BufferedImage img = new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
    Graphics2D g = img.createGraphics();
    g.setColor(Color.WHITE);
    g.fillRect(0, 0, width, height);
    for (int i = 0; i < lines.length; i++) drawLine(g, 40, 40 + 90 * i, lines[i]);
    g.dispose();
    Path file = dir.resolve(name);
    ImageIO.write(img, "png", file.toFile());
    return file;
  }

  private static String config(String models, String extra) {
    return "use_gpu 0\ngpu_id 0\ngpu_mem 4000\ncpu_math_library_num_threads 1\nuse_mkldnn 0\n"
        + "max_side_len 960\ndet_db_thresh 0.3\ndet_db_box_thresh 0.5\ndet_db_unclip_ratio 1.6\n"
        + "det_model_dir " + models + "/det\nrec_model_dir " + models + "/rec\n"
        + "char_list_file " + models + "/keys.txt\nuse_angle_cls 1\ncls_thresh 0.9\n"
        + "visualize 0\nverbose 0\nuse_tensorrt 0\nuse_fp16 0\nlanguage en\n" + extra;
  }

  /** The decoded "words" of every line, sorted. */
  private static List<String> lines(String json) {
    List<String> out = new ArrayList<>();
    Matcher m = Pattern.compile("\"words\":\"([^\"]*)\"").matcher(json);
    while (m.find()) {
      out.add(new String(Base64.getDecoder().decode(m.group(1)), StandardCharsets.UTF_8));
    }
    out.sort(null);
    return out;
  }

  private static boolean throwsType(Runnable call, Class<? extends Throwable> type, String what) {
    try {
      call.run();
      System.out.println("no exception: " + what);
      return false;
    } catch (Throwable t) {
      if (!type.isInstance(t) || t.getMessage() == null || t.getMessage().isEmpty()) {
        System.out.println(what + ": " + t);
        return false;
      }
      return true;
    }
  }

  /** True when call throws a RuntimeException whose message holds part. */
  private static boolean throwsNaming(Runnable call, String part, String what) {
    try {
      call.run();
      System.out.println("no exception: " + what);
      return false;
    } catch (RuntimeException e) {
      if (e.getMessage() == null || !e.getMessage().contains(part)) {
        System.out.println(what + ": " + e);
        return false;
      }
      return true;
    }
  }

  private static Path writeJpeg(Path dir, String name) throws Exception {
    BufferedImage img = new BufferedImage(64, 32, BufferedImage.TYPE_3BYTE_BGR);
    Path file = dir.resolve(name);
    ImageIO.write(img, "jpg", file.toFile());
    return file;
  }

  /** A JPEG file's bytes with its frame header claiming side x side pixels. */
  private static byte[] withJpegFrameSize(byte[] jpeg, int side) {
    for (int i = 2; i + 9 < jpeg.length;) {
      int marker = jpeg[i + 1] & 0xFF;
      if (marker >= 0xC0 && marker <= 0xC2) {
        for (int at : new int[] {i + 5, i + 7}) {
          jpeg[at] = (byte) (side >> 8);
          jpeg[at + 1] = (byte) side;
        }
        return jpeg;
      }
      i += 2 + (((jpeg[i + 2] & 0xFF) << 8) | (jpeg[i + 3] & 0xFF));
    }
    throw new IllegalStateException("no frame header");
  }

  /** The configuration of config(models, "") with another character list. */
  private static String withKeys(String models, Path keys) {
    return config(models, "").replace(
        "char_list_file " + models + "/keys.txt\n", "char_list_file " + keys + "\n");
  }

  public static void main(String[] args) throws Exception {
    String models = args[0];
    Path dir = Files.createTempDirectory("ardux-jni");
    Path page = writeImage(dir, "page.png", 500, 220, "xxx x", "xx x");
    List<String> expected = List.of("xx x", "xxx x");

    String json = NativeLibrary.detectText(config(models, ""), page.toString());
    check(json.startsWith("{\"language\":\"en\",\"textAngle\":0,\"orientation\":\"Up\",\"cost\":"),
        "document header: " + json);
    check(lines(json).equals(expected), "recognised lines: " + lines(json));

    String viaExample = NativeLibrary.detectText(Example.config(models), page.toString());
    check(lines(viaExample).equals(expected), "the example's configuration: " + viaExample);

    check(
        "".equals(NativeLibrary.detectText(config(models, ""), dir.resolve("none.png").toString())),
        "missing image gives the empty string");
    check(throwsType(()
                         -> NativeLibrary.detectText("max_side_len x\n", page.toString()),
              IllegalArgumentException.class, "malformed configuration"),
        "malformed configuration throws IllegalArgumentException");
    check(throwsType(()
                         -> NativeLibrary.detectText(null, page.toString()),
              NullPointerException.class, "null configuration"),
        "null configuration throws NullPointerException");
    check(throwsType(()
                         -> NativeLibrary.ocrOrientation(models + "/ori", null),
              NullPointerException.class, "null image"),
        "null image throws NullPointerException");
    Path broken = dir.resolve("broken.png");
    Files.writeString(broken, "not an image");
    check(throwsType(()
                         -> NativeLibrary.detectText(config(models, ""), broken.toString()),
              RuntimeException.class, "undecodable image"),
        "undecodable image throws RuntimeException");

    // A list that does not belong to the recogniser is refused, and the
    // message names it: through the contract the stamped fixture carries (a
    // list of as many entries, but another), and for the shipped recogniser
    // a list of ten entries, whatever contract it carries.
    String stamped = Path.of(models).resolveSibling("models_contract").toString();
    check(lines(NativeLibrary.detectText(config(stamped, ""), page.toString())).equals(expected),
        "the stamped fixtures read the page");
    Path otherKeys = Path.of(stamped, "other_keys.txt");
    check(throwsNaming(()
                           -> NativeLibrary.detectText(withKeys(stamped, otherKeys), page.toString()),
              otherKeys + " is not the character list", "another list of as many entries"),
        "another list of as many entries throws a RuntimeException naming it");
    Path tenKeys = dir.resolve("ten-keys.txt");
    Files.writeString(tenKeys, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    check(throwsNaming(()
                           -> NativeLibrary.detectText(withKeys(args[1], tenKeys), page.toString()),
              tenKeys + " lists 10 characters", "ten entries for the shipped recogniser"),
        "the shipped recogniser with ten entries throws a RuntimeException naming the list");

    // Eight threads recognising at once, each with its own answer.
    ExecutorService pool = Executors.newFixedThreadPool(8);
    List<Future<Boolean>> answers = new ArrayList<>();
    for (int t = 0; t < 8; t++) {
      final int n = t;
      answers.add(pool.submit(() -> {
        Path img = n % 2 == 0 ? page : writeImage(dir, "p" + n + ".png", 500, 220, "x xxx x");
        List<String> want = n % 2 == 0 ? expected : List.of("x xxx x");
        List<String> got = new ArrayList<>();
        for (int i = 0; i < 3; i++)
          got = lines(NativeLibrary.detectText(config(models, ""), img.toString()));
        return got.equals(want);
      }));
    }
    for (Future<Boolean> a : answers) check(a.get(), "a thread's answer");
    pool.shutdown();

    // Orientation: the fixture reads a dark mark as the page's top-left corner.
    BufferedImage marked = new BufferedImage(400, 300, BufferedImage.TYPE_3BYTE_BGR);
    Graphics2D g = marked.createGraphics();
    g.setColor(Color.WHITE);
    g.fillRect(0, 0, 400, 300);
    g.setColor(Color.BLACK);
    g.fillRect(280, 30, 80, 80); // top-right: turned 90 degrees
    g.dispose();
    Path markedFile = dir.resolve("marked \"q\".png");
    ImageIO.write(marked, "png", markedFile.toFile());
    String orientation = NativeLibrary.ocrOrientation(models + "/ori", markedFile.toString());
    check(
        orientation.startsWith("{\"orientation\":\"90\",\"cost\":"), "orientation: " + orientation);
    check(
        orientation.endsWith(",\"image\":\"" + markedFile.toString().replace("\"", "\\\"") + "\"}"),
        "orientation image path: " + orientation);
    // Names beyond ASCII, one of them outside the Basic Multilingual Plane,
    // reach the file system as they are and come back unchanged.
    Path named = dir.resolve("r\u00e9sum\u00e9 \uD83D\uDD8B \u6587.png");
    Files.copy(page, named);
    check(lines(NativeLibrary.detectText(config(models, ""), named.toString())).equals(expected),
        "an image named beyond ASCII is read");
    Path namedMark = dir.resolve("\uD83D\uDD8B-marked.png");
    Files.copy(markedFile, namedMark);
    String namedOrientation = NativeLibrary.ocrOrientation(models + "/ori", namedMark.toString());
    check(namedOrientation.endsWith(",\"image\":\"" + namedMark + "\"}"),
        "a path beyond ASCII comes back unchanged: " + namedOrientation);
    check("".equals(NativeLibrary.ocrOrientation(models + "/none", markedFile.toString())),
        "missing orientation model gives the empty string");

    // Hostile strings: a lone surrogate has no UTF-8 form and must not be
    // turned into the name of some other file.
    String[][] lone = {
        {"lone high surrogate in the image path", dir + "/a\uD83D.png"},
        {"lone low surrogate in the image path", dir + "/\uDD8Bb.png"},
        {"surrogates in the wrong order", dir + "/\uDD8B\uD83D.png"},
    };
    for (String[] c : lone) {
      check(throwsType(()
                           -> NativeLibrary.detectText(config(models, ""), c[1]),
                IllegalArgumentException.class, c[0]),
          c[0] + ": detectText throws IllegalArgumentException");
      check(throwsType(()
                           -> NativeLibrary.ocrOrientation(models + "/ori", c[1]),
                IllegalArgumentException.class, c[0]),
          c[0] + ": ocrOrientation throws IllegalArgumentException");
    }
    check(throwsType(()
                         -> NativeLibrary.ocrOrientation(models + "/ori\uDC00", page.toString()),
              IllegalArgumentException.class, "lone surrogate in the model folder"),
        "a lone surrogate in the model folder throws IllegalArgumentException");
    // A FIFO in place of the image is refused at once, never waited on.
    Path fifo = dir.resolve("fifo.png");
    new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start().waitFor();
    check(throwsType(()
                         -> NativeLibrary.detectText(config(models, ""), fifo.toString()),
              RuntimeException.class, "FIFO image"),
        "a FIFO image throws RuntimeException");

    // Hostile model folders and files with the shipped models, through the
    // one-call method and the engine: each is refused at once with a reason,
    // never waited on, read without end or decoded at its forged size.
    String shipped = args[1];
    Path fifoModels = dir.resolve("fifo-models");
    Files.createDirectories(fifoModels.resolve("rec"));
    Files.createSymbolicLink(fifoModels.resolve("det"), Path.of(shipped, "det").toAbsolutePath());
    Files.createSymbolicLink(
        fifoModels.resolve("keys.txt"), Path.of(shipped, "keys.txt").toAbsolutePath());
    Path fifoRec = fifoModels.resolve("rec/rec_model");
    new ProcessBuilder("mkfifo", fifoRec.toString()).inheritIO().start().waitFor();
    Path forged = dir.resolve("forged.jpg");
    Files.write(forged, withJpegFrameSize(Files.readAllBytes(writeJpeg(dir, "small.jpg")), 30000));
    String bigImage = forged + ": the image of 30000x30000 (900000000 pixels) is above the limit";
    Object[][] hostile = {
        {"a FIFO in place of the recogniser",
            (Runnable) () -> NativeLibrary.detectText(config(fifoModels.toString(), ""),
                page.toString()), fifoRec + ": not a regular file"},
        {"a FIFO in place of the recogniser, through the engine",
            (Runnable) () -> new OcrEngine(fifoModels.toString()).close(),
            fifoRec + ": not a regular file"},
        {"/dev/zero as the character list",
            (Runnable) () -> NativeLibrary.detectText(
                withKeys(shipped, Path.of("/dev/zero")), page.toString()),
            "character list /dev/zero: not a regular file"},
        {"a JPEG whose header says 30000x30000",
            (Runnable) () -> NativeLibrary.detectText(config(shipped, ""), forged.toString()),
            bigImage},
        {"a JPEG whose header says 30000x30000, through the engine", (Runnable) () -> {
          try (OcrEngine engine = new OcrEngine(shipped)) {
            engine.detectText(forged.toString());
          }
        }, bigImage},
    };
    for (Object[] c : hostile) {
      check(throwsNaming((Runnable) c[1], (String) c[2], (String) c[0]),
          c[0] + ": a RuntimeException naming the file");
    }
    // A link planted at the result image's name is replaced, never followed.
    Path victim = dir.resolve("victim");
    Files.writeString(victim, "keep me");
    Files.createSymbolicLink(dir.resolve("page.png-result.jpg"), victim);
    String visualized = NativeLibrary.detectText(
        config(shipped, "").replace("visualize 0\n", "visualize 1\n"), page.toString());
    check(visualized.contains("\"lines\":"), "visualize 1 still answers: " + visualized);
    check("keep me".equals(Files.readString(victim)), "the link's target stays untouched");
    check(!Files.isSymbolicLink(dir.resolve("page.png-result.jpg")), "the link was replaced");

    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}

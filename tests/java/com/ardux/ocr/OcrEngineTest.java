package com.ardux.ocr;

import java.awt.geom.AffineTransform;
import java.awt.image.AffineTransformOp;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * Drives {@link OcrEngine} in a real JVM with the shipped models: {@code OcrEngineTest MODELS_DIR
 * IMAGE}. Prints one line per failed check and "N passed, M failed"; exits 1 on any failure.
 */
public final class OcrEngineTest {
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

  /** The document without its time, which differs from run to run. */
  private static String timeless(String json) {
    return json.replaceFirst("\"cost\":[^,]*,", "");
  }

  private static final Pattern SCORE = Pattern.compile("\"score\":([-0-9.eE+]+)");

  /** The document with every score replaced by one mark. */
  private static String scoreless(String json) {
    return SCORE.matcher(json).replaceAll("\"score\":S");
  }

  /**
   * Whether the two documents hold the same scores up to the last digits the runtime's graph
   * optimisation level may change, whatever the order of their lines.
   */
  private static boolean sameScores(String a, String b) {
    List<Double> x = new ArrayList<>();
    List<Double> y = new ArrayList<>();
    for (Matcher m = SCORE.matcher(a); m.find(); ) x.add(Double.parseDouble(m.group(1)));
    for (Matcher m = SCORE.matcher(b); m.find(); ) y.add(Double.parseDouble(m.group(1)));
    Collections.sort(x);
    Collections.sort(y);
    if (x.size() != y.size()) return false;
    for (int i = 0; i < x.size(); i++) {
      if (Math.abs(x.get(i) - y.get(i)) > 1e-4) return false;
    }
    return true;
  }

  /** Where two documents part, with some text of each around it. */
  private static String difference(String a, String b) {
    int i = 0;
    while (i < a.length() && i < b.length() && a.charAt(i) == b.charAt(i)) i++;
    int from = Math.max(0, i - 60);
    return "at " + i + ":\n  " + a.substring(from, Math.min(a.length(), i + 60)) + "\n  "
        + b.substring(from, Math.min(b.length(), i + 60));
  }

  /** The text of each line of a document, in the document's order. */
  private static List<String> lineTexts(String json) {
    List<String> texts = new ArrayList<>();
    Matcher m = Pattern.compile("\"words\":\"([^\"]*)\"").matcher(json);
    while (m.find()) {
      texts.add(new String(Base64.getDecoder().decode(m.group(1)), StandardCharsets.UTF_8));
    }
    return texts;
  }

  private static List<String> sorted(List<String> list) {
    List<String> copy = new ArrayList<>(list);
    Collections.sort(copy);
    return copy;
  }

  private static String threw(Runnable r) {
    try {
      r.run();
      return "nothing";
    } catch (RuntimeException e) {
      return e.getClass().getSimpleName();
    }
  }

  /** The class and message of what r throws, or "nothing". */
  private static String message(Runnable r) {
    try {
      r.run();
      return "nothing";
    } catch (RuntimeException e) {
      return e.getClass().getSimpleName() + ": " + e.getMessage();
    }
  }

  /** An action of OcrEngine.read, which may throw IOException. */
  private interface Read {
    Page run() throws Exception;
  }

  /** The class and message of what r throws, IOException included, or "nothing". */
  private static String readFailure(Read r) {
    try {
      Page page = r.run();
      return "nothing: " + (page == null ? "null" : page.text());
    } catch (Exception e) {
      return e.getClass().getSimpleName() + ": " + e.getMessage();
    }
  }

  private static boolean inside(Box inner, Box outer) {
    return inner.x() >= outer.x() && inner.y() >= outer.y()
        && inner.x() + inner.width() <= outer.x() + outer.width()
        && inner.y() + inner.height() <= outer.y() + outer.height();
  }

  /** Typed pages: from a path, bytes and images alike, their parts consistent, errors thrown. */
  private static void typedPages(String models, String hello, String chinese, Path dir)
      throws Exception {
    try (OcrEngine engine = new OcrEngine(models, "en", 2)) {
      Page page = engine.read(hello);
      BufferedImage image = ImageIO.read(new java.io.File(hello));
      check(page.width() == image.getWidth() && page.height() == image.getHeight(),
          "the page has the image's size: " + page.width() + "×" + page.height());
      check(page.language().equals("en"), "the page names its pack: " + page.language());
      List<String> texts = new ArrayList<>();
      for (Line line : page.lines()) texts.add(line.text());
      check(texts.equals(lineTexts(engine.detectText(hello))),
          "the lines are the document's, in its order: " + texts);
      check(page.text().contains("The quick brown fox jumps over the lazy dog.\n"),
          "the page's text holds the sample's lines: " + page.text());
      boolean consistent = !page.lines().isEmpty();
      for (Line line : page.lines()) {
        consistent &= line.score() >= 0 && line.score() <= 1 && line.box().width() > 0;
        consistent &= inside(line.box(), new Box(0, 0, page.width(), page.height()));
        List<String> words = new ArrayList<>();
        for (Word word : line.words()) {
          words.add(word.text());
          consistent &= word.score() >= 0 && word.score() <= 1 && !word.chars().isEmpty();
          StringBuilder spelt = new StringBuilder();
          for (Char c : word.chars()) {
            spelt.append(c.text());
            consistent &= c.score() >= 0 && c.score() <= 1;
          }
          consistent &= spelt.toString().equals(word.text());
        }
        consistent &= String.join(" ", words).equals(line.text());
        consistent &= line.chars().size()
            == line.words().stream().mapToInt(w -> w.chars().size()).sum();
      }
      check(consistent, "lines, words and characters agree, with scores in 0..1");
      // The same page from its bytes, as an image, and as an image with alpha.
      byte[] bytes = Files.readAllBytes(Path.of(hello));
      BufferedImage argb =
          new BufferedImage(image.getWidth(), image.getHeight(), BufferedImage.TYPE_INT_ARGB);
      java.awt.Graphics2D g = argb.createGraphics();
      g.drawImage(image, 0, 0, null);
      g.dispose();
      check(engine.read(bytes).equals(page), "bytes read as the path reads");
      check(engine.read(image).text().equals(page.text()), "a BufferedImage reads as the path");
      check(engine.read(argb).text().equals(page.text()), "an ARGB image reads as the path");
      // Unreadable inputs throw IOException with a short reason; nothing comes back as "".
      Path missing = dir.resolve("missing.png");
      String noFile = readFailure(() -> engine.read(missing.toString()));
      check(noFile.equals("IOException: " + missing + ": no such file"),
          "a missing file throws IOException: " + noFile);
      byte[] corrupt = new byte[100000];
      System.arraycopy(bytes, 0, corrupt, 0, 16);
      String bad = readFailure(() -> engine.read(corrupt));
      check(bad.startsWith("IOException: cannot read image: ") && bad.length() < 300,
          "corrupt bytes throw a short IOException: " + bad);
      String empty = readFailure(() -> engine.read(new byte[0]));
      check(empty.startsWith("IOException: cannot read image"), "no bytes throw: " + empty);
      String notImage = readFailure(() -> engine.read(dir.resolve("text.png").toString()));
      check(notImage.startsWith("IOException: cannot read image"),
          "a text file throws: " + notImage);
      String none = readFailure(() -> engine.read((String) null));
      check(none.startsWith("NullPointerException"), "a null path throws: " + none);
      // The engine still reads after every failure.
      check(engine.read(hello).text().equals(page.text()), "the engine reads after failures");
      engine.close();
      String closed = readFailure(() -> engine.read(hello));
      check(closed.startsWith("IllegalStateException"), "a closed engine throws: " + closed);
    }
    // The Chinese pack by its name and by Tesseract's code: a typed page of hanzi.
    if (chinese != null) {
      for (String language : new String[] {"zh", "chi_sim", "eng+chi_sim"}) {
        try (OcrEngine zh = new OcrEngine(models, language, 2)) {
          Page page = zh.read(chinese);
          long hanzi = page.text().codePoints().filter(c -> c >= 0x4E00 && c <= 0x9FFF).count();
          check(page.language().equals("zh") && hanzi >= 4 && page.text().contains("Py"),
              language + " reads the Chinese line with the Chinese pack: " + page.text());
        }
      }
    }
    // Tesseract's Latin codes read with the Latin pack; an unknown code is refused.
    try (OcrEngine fra = new OcrEngine(models, "fra", 1)) {
      check(fra.read(hello).language().equals("en"), "fra reads with the Latin pack");
    }
    String unknown = message(() -> new OcrEngine(models, "xyz", 1));
    check(unknown.startsWith("IllegalArgumentException: unknown language 'xyz' (known: en "),
        "an unknown code throws IllegalArgumentException naming the codes: " + unknown);
  }

  /** The recognised text of a result document: its lines' Base64 "words", joined by "\n". */
  private static String linesOf(String document) {
    java.util.regex.Matcher m =
        java.util.regex.Pattern.compile("\"words\":\"([^\"]*)\"").matcher(document);
    StringBuilder text = new StringBuilder();
    while (m.find()) {
      text.append(new String(java.util.Base64.getDecoder().decode(m.group(1)),
          java.nio.charset.StandardCharsets.UTF_8)).append('\n');
    }
    return text.toString();
  }

  public static void main(String[] args) throws Exception {
    String models = args[0];
    String hello = args[1];
    Path dir = Files.createTempDirectory("ardux-engine-test");
    // The sample upside down, so that the direction classifier has work to do.
    BufferedImage img = ImageIO.read(new java.io.File(hello));
    AffineTransform half =
        AffineTransform.getRotateInstance(Math.PI, img.getWidth() / 2.0, img.getHeight() / 2.0);
    BufferedImage turned =
        new AffineTransformOp(half, AffineTransformOp.TYPE_NEAREST_NEIGHBOR).filter(img, null);
    Path turnedFile = dir.resolve("turned.png");
    ImageIO.write(turned, "png", turnedFile.toFile());
    // Two columns: the sample's title and first two lines on the left, its last
    // two lines on the right beside the title. Read by rows, they interleave.
    BufferedImage columns = new BufferedImage(1600, img.getHeight(), BufferedImage.TYPE_INT_RGB);
    java.awt.Graphics2D g = columns.createGraphics();
    g.setColor(java.awt.Color.WHITE);
    g.fillRect(0, 0, columns.getWidth(), columns.getHeight());
    g.drawImage(img.getSubimage(0, 0, 800, 266), 0, 0, null);
    g.drawImage(img.getSubimage(0, 266, 800, img.getHeight() - 266), 800, 60, null);
    g.dispose();
    Path columnsFile = dir.resolve("columns.png");
    ImageIO.write(columns, "png", columnsFile.toFile());
    Path notImage = dir.resolve("text.png");
    Files.writeString(notImage, "not an image");
    String[] images = {hello, turnedFile.toString()};

    // One thread: the document of the request, models loaded once.
    String[] expected = new String[images.length];
    try (OcrEngine engine = new OcrEngine(models)) {
      for (int i = 0; i < images.length; i++) {
        String mine = engine.detectText(images[i]);
        String request = NativeLibrary.detectText(Example.config(models), images[i]);
        expected[i] = timeless(mine);
        check(mine.startsWith("{\"language\":\"en\"") && mine.contains("\"lines\":[{"),
            "a document with lines for " + images[i] + ": " + mine);
        // The same lines as the request's document, which keeps the detector's order, and
        // the same scores but for their last digits (the engine's models run at the
        // runtime's full optimisation level, the request's at the extended one).
        String mineScoreless = scoreless(expected[i]);
        String requestScoreless = scoreless(timeless(request));
        check(sorted(lineTexts(mine)).equals(sorted(lineTexts(request)))
                && mineScoreless.length() == requestScoreless.length(),
            "the request's lines for " + images[i] + " "
                + difference(mineScoreless, requestScoreless));
        check(sameScores(mine, request), "the request's scores for " + images[i]);
      }
      List<String> read = lineTexts(engine.detectText(columnsFile.toString()));
      List<String> truth = Files.readAllLines(Path.of(hello).resolveSibling("hello.txt"));
      check(read.equals(truth), "two columns read left column first: " + read);
      List<String> request =
          lineTexts(NativeLibrary.detectText(Example.config(models), columnsFile.toString()));
      check(sorted(request).equals(sorted(truth)) && !request.equals(truth),
          "the request keeps the detector's order on two columns: " + request);
      check(engine.detectText(dir.resolve("missing.png").toString()).isEmpty(),
          "a missing image gives the empty result");
      check(threw(() -> engine.detectText(notImage.toString())).equals("RuntimeException"),
          "a file that is no image throws RuntimeException");
      check(timeless(engine.detectText(hello)).equals(expected[0]),
          "the engine still reads after a failed call");
      check(threw(() -> engine.detectText(null)).equals("NullPointerException"),
          "a null path throws NullPointerException");
      check(engine.engines() == 1, "one caller at a time needs one native engine");
    }

    // Several threads at once: each document equals the one-thread document.
    final int callers = 4;
    try (OcrEngine engine = new OcrEngine(models, "en", 1)) {
      ExecutorService pool = Executors.newFixedThreadPool(callers);
      CountDownLatch start = new CountDownLatch(1);
      List<Future<String>> results = new ArrayList<>();
      List<Integer> which = new ArrayList<>();
      for (int round = 0; round < 3; round++) {
        for (int t = 0; t < callers; t++) {
          final int i = (round + t) % images.length;
          Callable<String> call = () -> {
            start.await();
            return engine.detectText(images[i]);
          };
          results.add(pool.submit(call));
          which.add(i);
        }
      }
      start.countDown();
      for (int k = 0; k < results.size(); k++) {
        String got = timeless(results.get(k).get());
        check(got.equals(expected[which.get(k)]),
            "call " + k + " from several threads equals the one-thread document "
                + difference(expected[which.get(k)], got));
      }
      pool.shutdown();
      check(engine.engines() >= 1 && engine.engines() <= callers,
          "at most one native engine per concurrent caller: " + engine.engines());
    }

    // Closing, and what the constructors refuse.
    OcrEngine engine = new OcrEngine(models, "en", 2);
    check(engine.detectText(hello).startsWith("{\"language\":\"en\""),
        "the document names the engine's language");
    // "zh" reads with the Chinese pack: a line of hanzi and Latin comes out as
    // hanzi (the Latin pack has none to give).
    if (args.length > 2) {
      try (OcrEngine zh = new OcrEngine(models, "zh", 1)) {
        String text = linesOf(zh.detectText(args[2]));
        long hanzi = text.codePoints().filter(c -> c >= 0x4E00 && c <= 0x9FFF).count();
        check(hanzi >= 4 && text.contains("Py"),
            "the zh engine reads the Chinese line with the Chinese pack: " + text);
      }
    }
    // A language is a pack: one without a pack is refused, naming those there are.
    String unknown = message(() -> new OcrEngine(models, "de", 2));
    check(unknown.startsWith("IllegalArgumentException: unknown language 'de' (known: en "),
        "a language without a pack throws IllegalArgumentException naming the codes: " + unknown);
    // A path with a lone surrogate names no file: refused, never read as another name.
    check(threw(() -> engine.detectText(hello + "\uD83D")).equals("IllegalArgumentException"),
        "an image path with a lone surrogate throws IllegalArgumentException");
    check(threw(() -> new OcrEngine(models + "\uDC00")).equals("IllegalArgumentException"),
        "a model folder with a lone surrogate throws IllegalArgumentException");
    engine.close();
    engine.close();
    check(threw(() -> engine.detectText(hello)).equals("IllegalStateException"),
        "a closed engine throws IllegalStateException");
    check(threw(() -> new OcrEngine(dir.toString())).equals("IllegalArgumentException"),
        "a folder without models throws IllegalArgumentException");
    check(threw(() -> new OcrEngine(models, "en", 0)).equals("IllegalArgumentException"),
        "threads below 1 throws IllegalArgumentException");
    check(threw(() -> new OcrEngine(null)).equals("NullPointerException"),
        "a null folder throws NullPointerException");
    typedPages(models, hello, args.length > 2 ? args[2] : null, dir);

    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}

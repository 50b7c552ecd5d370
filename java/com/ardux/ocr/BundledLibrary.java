package com.ardux.ocr;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * The native libraries the jar carries for its platform: extracted once into a private folder of
 * the user's cache ({@code $XDG_CACHE_HOME/ardux-ocr/VERSION-HASH}, default {@code ~/.cache}),
 * checked by size and SHA-256, then loaded.
 *
 * <p>The jar holds {@code com/ardux/ocr/native/PLATFORM/files.txt}: a line {@code version V},
 * then one line {@code NAME SIZE SHA256} per library in the order they are loaded (ONNX Runtime
 * first, so the loader finds it already there when {@code libardux_ocrsystem} asks for it by its
 * soname). HASH is the start of the list's own SHA-256, so a jar with other libraries never meets
 * the files of this one. Every file is checked before it is loaded, whoever extracted it; one
 * that does not match is written again. Files are written under a temporary name in the same
 * folder and renamed into place, so processes extracting at once never see half a file.
 */
final class BundledLibrary {
  private static final String LIST = "files.txt";
  private static final Set<PosixFilePermission> OWNER_ONLY =
      EnumSet.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
          PosixFilePermission.OWNER_EXECUTE);

  private BundledLibrary() {}

  /** The folder of the jar's libraries for this platform, or null when there is none. */
  static String resourceFolder() {
    String platform = platform();
    if (platform == null) {
      return null;
    }
    String folder = "native/" + platform + "/";
    return BundledLibrary.class.getResource(folder + LIST) == null ? null : folder;
  }

  /** {@code linux-x86_64} and the like, or null for a platform the jar is never built for. */
  private static String platform() {
    String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
    String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
    if (!os.startsWith("linux")) {
      return null;
    }
    if (arch.equals("amd64") || arch.equals("x86_64")) {
      return "linux-x86_64";
    }
    if (arch.equals("aarch64")) {
      return "linux-aarch64";
    }
    return null;
  }

  private static final class Entry {
    final String name;
    final long size;
    final String sha256;

    Entry(String name, long size, String sha256) {
      this.name = name;
      this.size = size;
      this.sha256 = sha256;
    }
  }

  /**
   * Extracts (when needed), checks and loads every library of {@code folder}.
   *
   * @throws UnsatisfiedLinkError naming the file and the reason when a library cannot be
   *     extracted, does not match its list entry or cannot be loaded
   */
  static void load(String folder) {
    try {
      byte[] list = readResource(folder + LIST);
      String version = null;
      List<Entry> entries = new ArrayList<>();
      for (String line : new String(list, StandardCharsets.UTF_8).split("\n")) {
        String[] f = line.trim().split("\\s+");
        // Names stay inside the folder: no separators, no leading dot.
        if (f.length == 2 && f[0].equals("version") && f[1].matches("[0-9A-Za-z][0-9A-Za-z.+-]*")) {
          version = f[1];
        } else if (f.length == 3 && f[0].matches("[A-Za-z0-9_][A-Za-z0-9_.+-]*")
            && f[1].matches("[0-9]{1,12}") && f[2].matches("[0-9a-f]{64}")) {
          entries.add(new Entry(f[0], Long.parseLong(f[1]), f[2]));
        } else if (!line.trim().isEmpty()) {
          throw new IOException("malformed line in " + folder + LIST + ": " + line);
        }
      }
      if (version == null || entries.isEmpty()) {
        throw new IOException(folder + LIST + " names no version or no library");
      }
      Path dir = cacheRoot().resolve(version + "-" + hex(sha256(list)).substring(0, 16));
      makePrivateFolder(dir);
      for (Entry e : entries) {
        Path file = dir.resolve(e.name);
        if (!matches(file, e)) {
          extract(folder + e.name, dir, file, e);
        }
        System.load(file.toString());
      }
    } catch (IOException | RuntimeException e) {
      UnsatisfiedLinkError error = new UnsatisfiedLinkError(
          "cannot load the native library carried by the jar: " + e.getMessage() + " (set -D"
          + NativeLibrary.LIBRARY_PROPERTY + "=FILE or java.library.path instead)");
      error.initCause(e);
      throw error;
    }
  }

  /** $XDG_CACHE_HOME/ardux-ocr when that is an absolute path, else ~/.cache/ardux-ocr. */
  private static Path cacheRoot() throws IOException {
    String xdg = System.getenv("XDG_CACHE_HOME");
    if (xdg != null && !xdg.isEmpty() && Paths.get(xdg).isAbsolute()) {
      return Paths.get(xdg, "ardux-ocr");
    }
    String home = System.getProperty("user.home");
    if (home == null || home.isEmpty() || home.equals("?")) {
      throw new IOException("no home folder for the cache (user.home is not set)");
    }
    return Paths.get(home, ".cache", "ardux-ocr");
  }

  /**
   * Creates the folder (and ardux-ocr above it) for the owner alone, and refuses one that is not
   * ours: a file swapped in there between the check and the load would run as our code. One of
   * ours that others may write into is closed first.
   */
  private static void makePrivateFolder(Path dir) throws IOException {
    Files.createDirectories(dir.getParent().getParent());
    for (Path p : new Path[] {dir.getParent(), dir}) {
      try {
        Files.createDirectory(p, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
      } catch (FileAlreadyExistsException e) {
        // made before, by us or by a process extracting at the same time
      }
    }
    // Who we are: the owner of a file we make (Java has no call for the user id itself).
    Path probe = Files.createTempFile(dir, ".owner.", ".tmp");
    UserPrincipal me;
    try {
      me = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
    } finally {
      Files.deleteIfExists(probe);
    }
    for (Path p : new Path[] {dir.getParent(), dir}) {
      PosixFileAttributeView view =
          Files.getFileAttributeView(p, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS);
      PosixFileAttributes a = view.readAttributes();
      if (!a.isDirectory()) {
        throw new IOException(p + " is not a folder");
      }
      if (!a.owner().equals(me)) {
        throw new IOException(
            p + " belongs to " + a.owner().getName() + ", not to " + me.getName());
      }
      if (!a.permissions().equals(OWNER_ONLY)) {
        view.setPermissions(OWNER_ONLY);
      }
    }
  }

  /** Whether {@code file} is a regular file of the entry's size and SHA-256. */
  private static boolean matches(Path file, Entry e) throws IOException {
    if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS) || Files.size(file) != e.size) {
      return false;
    }
    MessageDigest md = newSha256();
    try (InputStream in = Files.newInputStream(file)) {
      byte[] buf = new byte[1 << 16];
      for (int n; (n = in.read(buf)) > 0;) {
        md.update(buf, 0, n);
      }
    }
    return hex(md.digest()).equals(e.sha256);
  }

  /** Writes the resource under a temporary name beside {@code file}, checks it, renames it. */
  private static void extract(String resource, Path dir, Path file, Entry e) throws IOException {
    Path tmp = Files.createTempFile(
        dir, "." + e.name + ".", ".tmp", PosixFilePermissions.asFileAttribute(OWNER_ONLY));
    try {
      MessageDigest md = newSha256();
      long size = 0;
      try (InputStream in = open(resource); OutputStream out = Files.newOutputStream(tmp)) {
        byte[] buf = new byte[1 << 16];
        for (int n; (n = in.read(buf)) > 0;) {
          md.update(buf, 0, n);
          out.write(buf, 0, n);
          size += n;
        }
      }
      if (size != e.size || !hex(md.digest()).equals(e.sha256)) {
        throw new IOException("the jar's " + resource + " does not match its entry in " + LIST
            + " (the jar is damaged)");
      }
      try {
        Files.move(tmp, file, StandardCopyOption.ATOMIC_MOVE);
      } catch (AtomicMoveNotSupportedException unexpected) {
        throw new IOException("cannot rename into " + dir + " atomically");
      }
    } finally {
      Files.deleteIfExists(tmp);
    }
  }

  private static InputStream open(String resource) throws IOException {
    InputStream in = BundledLibrary.class.getResourceAsStream(resource);
    if (in == null) {
      throw new IOException("the jar has no " + resource);
    }
    return in;
  }

  private static byte[] readResource(String resource) throws IOException {
    try (InputStream in = open(resource)) {
      return in.readAllBytes();
    }
  }

  private static MessageDigest newSha256() {
    try {
      return MessageDigest.getInstance("SHA-256");
    } catch (NoSuchAlgorithmException e) {
      throw new IllegalStateException("no SHA-256 in this virtual machine", e);
    }
  }

  private static byte[] sha256(byte[] data) {
    return newSha256().digest(data);
  }

  private static String hex(byte[] bytes) {
    StringBuilder s = new StringBuilder(bytes.length * 2);
    for (byte b : bytes) {
      s.append(Character.forDigit((b >> 4) & 0xf, 16)).append(Character.forDigit(b & 0xf, 16));
    }
    return s.toString();
  }
}

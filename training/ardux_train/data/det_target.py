"""The detector's training target and the library's box search, in Python.

The library thresholds the probability map, takes each region's minimum-area
rectangle (w' x h') and grows it on every side by

    d = r * w' * h' / (2 * (w' + h'))          (area * r / perimeter)

So the target of a line box w x h is the box shrunk by s on every side, where
the growth of the shrunk box gives s back: w' = w - 2s, h' = h - 2s, d = s:

    2s (w + h - 4s) = r (w - 2s)(h - 2s)
    (4r + 8) s^2 - 2 (r + 1)(w + h) s + r w h = 0

and s is the smaller root (the larger one leaves nothing). Its discriminant,
4(r+1)^2 (w+h)^2 - 4 r (4r+8) w h >= 16 w h, is never negative. For a long
line s -> r h / (2 (r + 1)), so with r = 1.6 the band kept is
h (1 - r / (r + 1)) = 0.385 h.

Pixels: the library finds the region's outline after a 2x2 dilation (which
adds one pixel to the right and below), so a run of n target pixels starting
at index i gives a rectangle from i to i + n. The target fills the pixels whose
centres lie in the shrunk box moved by half a pixel up and left, which makes
that rectangle the shrunk box itself to within rounding. cv2.fillPoly fills
every pixel the outline touches as well, so the box is drawn half a pixel
smaller on each side; otherwise each run is one pixel too long on average, and
the growth turns that pixel into about 2.6 (a small line's box some 20 % too
tall).
"""
import math
import os
import subprocess
import tempfile

import cv2
import numpy as np


from ardux_train.paths import native_tool
UNCLIP = 1.6
FILL_INSET = 0.5


def shrink_distance(w, h, r=UNCLIP):
    """Distance s by which a w x h box is shrunk so that growing the result by
    r * area / perimeter gives the w x h box back."""
    a = 4 * r + 8
    b = 2 * (r + 1) * (w + h)
    c = r * w * h
    return (b - math.sqrt(b * b - 4 * a * c)) / (2 * a)


def growth(w, h, r=UNCLIP):
    """The library's growth of a w x h rectangle."""
    return r * w * h / (2 * (w + h)) if w + h > 0 else 0.0


def shrink_quad(q, r=UNCLIP, min_side=1.0, extra=0.0):
    """Corners TL, TR, BR, BL of a (possibly rotated) rectangle shrunk by
    shrink_distance (plus `extra` pixels); the kept sides never drop below
    min_side."""
    q = np.asarray(q, np.float64)
    u = q[1] - q[0]
    v = q[3] - q[0]
    w, h = np.linalg.norm(u), np.linalg.norm(v)
    if w < 1e-6 or h < 1e-6:
        return None
    u, v = u / w, v / h
    s = shrink_distance(w, h, r)
    hw = max((w - 2 * s) / 2 - extra, min_side / 2)
    hh = max((h - 2 * s) / 2 - extra, min_side / 2)
    c = q.mean(0)
    return np.array([c - hw * u - hh * v, c + hw * u - hh * v, c + hw * u + hh * v, c - hw * u + hh * v])


def target_map(shape, quads, r=UNCLIP):
    """uint8 map (1 = text) of the given size with every quad's shrunk box."""
    m = np.zeros(shape, np.uint8)
    polys = []
    for q in quads:
        # fillPoly also fills the pixels the outline only touches, one pixel
        # more per run on average; half a pixel off every side takes that back
        k = shrink_quad(q, r, extra=FILL_INSET)
        if k is not None:
            polys.append(np.round((k - 0.5) * 16).astype(np.int32))
    if polys:
        cv2.fillPoly(m, polys, 1, lineType=cv2.LINE_8, shift=4)
    return m


# -- the library itself, through small programs built against it (det_post.cpp, page_angles.cpp) --

def library_tool(name):
    """A program of training/native/ linked against the library, built by
    CMake (targets det_post, page_angles)."""
    return native_tool(name)


def post_tool():
    return library_tool('det_post')


def library_boxes(prob, src_w, src_h, box_thresh=0.3, box_score=0.5, unclip=UNCLIP):
    """Boxes the library finds on a probability map resized from a src_w x
    src_h padded page: list of (score, [4, 2] int corners in page coordinates)."""
    prob = np.ascontiguousarray(prob, np.float32)
    with tempfile.TemporaryDirectory() as d:
        f = os.path.join(d, 'map.f32')
        prob.tofile(f)
        out = subprocess.run([post_tool(), f, str(prob.shape[0]), str(prob.shape[1]), str(src_w), str(src_h),
                              str(box_thresh), str(box_score), str(unclip)],
                             capture_output=True, text=True, check=True).stdout
    boxes = []
    for line in out.split('\n'):
        if line.strip():
            v = line.split()
            boxes.append((float(v[0]), np.array([int(t) for t in v[1:]], np.float32).reshape(4, 2)))
    return boxes


def quad_iou(a, b):
    a = np.asarray(a, np.float32).reshape(-1, 1, 2)
    b = np.asarray(b, np.float32).reshape(-1, 1, 2)
    inter, _ = cv2.intersectConvexConvex(a, b)
    ua = cv2.contourArea(a) + cv2.contourArea(b) - inter
    return inter / ua if ua > 0 else 0.0


def match(truth, found, thresh=0.5):
    """Greedy one-to-one matching by IoU. Returns (matched pairs (i, j, iou),
    recall, precision)."""
    pairs = []
    for i, t in enumerate(truth):
        tb = cv2.boundingRect(np.asarray(t, np.float32))
        for j, f in enumerate(found):
            fb = cv2.boundingRect(np.asarray(f, np.float32))
            if tb[0] > fb[0] + fb[2] or fb[0] > tb[0] + tb[2] or tb[1] > fb[1] + fb[3] or fb[1] > tb[1] + tb[3]:
                continue
            iou = quad_iou(t, f)
            if iou >= thresh:
                pairs.append((iou, i, j))
    pairs.sort(reverse=True)
    used_t, used_f, out = set(), set(), []
    for iou, i, j in pairs:
        if i not in used_t and j not in used_f:
            used_t.add(i)
            used_f.add(j)
            out.append((i, j, iou))
    rec = len(out) / len(truth) if truth else 1.0
    prec = len(out) / len(found) if found else 1.0
    return out, rec, prec

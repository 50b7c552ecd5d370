"""The model contract, Python side: what the library feeds each model and how
it reads the outputs, replicated exactly (float32 arithmetic where the library
uses it), and the "ardux_contract" metadata each exported model carries.

Everything that turns a page or a crop into a model input for training,
evaluation or the parity test with the library comes from here:

- detector: white border of 50 pixels, long side min(1024, long side) + 100,
  sides lowered to multiples of 32, then pixel * norm - mean * norm (B, G, R);
- recogniser: the library's crop (cut_crop), scaled to height 48 with its
  aspect kept (model_width), pixel / 127.5 - 1 (B, G, R), greedy CTC decoding;
- direction classifier: the crop stretched to 192 x 48, pixel / 127.5 - 1;
- orientation: short side to 256, sides lowered to multiples of 32, centre
  224 x 224 crop, pixel / 255.
"""
import hashlib
import json
import math

import cv2
import numpy as np

CONTRACT_KEY = 'ardux_contract'
CONTRACT_VERSION = 1

# -- normalisation: input value = pixel * norm[c] - mean[c] * norm[c] -------------------------

DET_MEAN = (123.675, 116.28, 103.53)
DET_NORM = (0.017124753, 0.017507004, 0.017429193)
LINE_MEAN = (127.5, 127.5, 127.5)                # recogniser and direction classifier
LINE_NORM = (0.007843138, 0.007843138, 0.007843138)
ORI_MEAN = (0, 0, 0)                             # page orientation: BGR scaled to 0..1
ORI_NORM = (0.003921569, 0.003921569, 0.003921569)

# -- the detector's page geometry and the box search it was tuned for --------------------------

DET_PADDING = 50
DET_SIDE = 1024
DET_MULTIPLE = 32
DET_BOX_SCORE = 0.5
DET_BOX_THRESH = 0.3
DET_UNCLIP = 1.6

REC_HEIGHT = 48
CLS_WIDTH, CLS_HEIGHT = 192, 48
ORI_TARGET, ORI_CROP = 256, 224
CLS_LABELS = (0, 180)
ORI_LABELS = (0, 90, 180, 270)


def normalise(img, mean, norm):
    """uint8 [H, W, C] -> float32 [C, H, W]: pixel * norm - mean * norm, per plane, in float32."""
    n = np.float32(norm)
    x = img.astype(np.float32) * n - np.float32(mean) * n
    return np.ascontiguousarray(x.transpose(2, 0, 1))


def lower32(v):
    """A side lowered to a multiple of 32 (at least 32), as the library rounds model inputs."""
    if v % 32 == 0:
        return v
    return max(32, (v // 32) * 32)


# -- detector --------------------------------------------------------------------------------

def detector_ratio(w, h, max_side=DET_SIDE, padding=DET_PADDING):
    """The detector's scale factor for a w x h page (before the rounding to 32)."""
    m = max(w, h)
    target = (max_side if max_side < m else m) + 2 * padding
    return float(np.float32(target) / np.float32(m + 2 * padding))


def detector_size(w, h, max_side=DET_SIDE, padding=DET_PADDING):
    """(dst_w, dst_h, ratio_w, ratio_h) of the padded w x h page as the library resizes it."""
    W, H = w + 2 * padding, h + 2 * padding
    m = max(w, h)
    target = (max_side if max_side < m else m) + 2 * padding
    ratio = np.float32(target) / np.float32(max(W, H))
    dw = lower32(int(ratio * np.float32(W)))
    dh = lower32(int(ratio * np.float32(H)))
    return dw, dh, float(np.float32(dw) / np.float32(W)), float(np.float32(dh) / np.float32(H))


def detector_image(page, padding=DET_PADDING, max_side=DET_SIDE):
    """uint8 BGR page -> (the padded page resized as the detector sees it, (ratio_w, ratio_h))."""
    h, w = page.shape[:2]
    padded = cv2.copyMakeBorder(page, padding, padding, padding, padding, cv2.BORDER_CONSTANT,
                                value=(255, 255, 255))
    dw, dh, rw, rh = detector_size(w, h, max_side, padding)
    return cv2.resize(padded, (dw, dh), interpolation=cv2.INTER_LINEAR), (rw, rh)


def detector_input(img):
    """uint8 BGR [H, W, 3] at the detector's size -> float32 [3, H, W]."""
    return normalise(img, DET_MEAN, DET_NORM)


# -- line crops and the recogniser -------------------------------------------------------------

def cut_crop(page, corners):
    """The library's crop: integer corners TL,TR,BR,BL; their bounding rect
    [left, right) x [top, bottom) is cut from the page (black outside it), warped
    onto a width x height rectangle (bilinear, black border), turned 90 degrees
    counter-clockwise when height >= 1.5 * width."""
    c = np.trunc(np.asarray(corners, np.float64)).astype(np.int64)
    x0, y0 = c.min(0)
    x1, y1 = c.max(0)
    w = int(math.sqrt(float((c[0][0] - c[1][0]) ** 2 + (c[0][1] - c[1][1]) ** 2)))
    h = int(math.sqrt(float((c[0][0] - c[3][0]) ** 2 + (c[0][1] - c[3][1]) ** 2)))
    if w < 1 or h < 1 or x1 <= x0 or y1 <= y0:
        return None
    H, W = page.shape[:2]
    sub = np.zeros((y1 - y0, x1 - x0) + page.shape[2:], page.dtype)
    sx0, sy0, sx1, sy1 = max(x0, 0), max(y0, 0), min(x1, W), min(y1, H)
    if sx1 > sx0 and sy1 > sy0:
        sub[sy0 - y0:sy1 - y0, sx0 - x0:sx1 - x0] = page[sy0:sy1, sx0:sx1]
    src = (c - [x0, y0]).astype(np.float32)
    dst = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    M = cv2.getPerspectiveTransform(src, dst)
    crop = cv2.warpPerspective(sub, M, (w, h), flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    if np.float32(h) >= np.float32(w) * np.float32(1.5):
        crop = cv2.flip(cv2.transpose(crop), 0)
    return crop


def model_width(crop_w, crop_h):
    """Width the library scales a crop to: int(w * (48.f / h)) in float32."""
    w = np.float32(crop_w) * (np.float32(REC_HEIGHT) / np.float32(crop_h))
    return max(1, int(w))


def to_model_height(crop):
    """A crop scaled to the recogniser's height 48, its aspect kept (INTER_LINEAR)."""
    h, w = crop.shape[:2]
    return cv2.resize(crop, (model_width(w, h), REC_HEIGHT), interpolation=cv2.INTER_LINEAR)


def recogniser_input(img48):
    """uint8 [48, W, 3] BGR -> float32 [3, 48, W]: p * (1/127.5) - 1."""
    return normalise(img48, LINE_MEAN, LINE_NORM)


def ctc_greedy(probs, keys):
    """[T, N] scores -> text as the library decodes it: the first maximum of
    each step (ties to the lower class), repeats merged, blanks (class 0)
    dropped, class i the i-th entry of the list (1-based), class N-1 the space."""
    probs = np.asarray(probs)
    space = probs.shape[1] - 1
    out, prev = [], 0
    for i in np.argmax(probs, axis=1):
        i = int(i)
        if i != prev and i != 0:
            out.append(' ' if i == space else keys[i - 1])
        prev = i
    return ''.join(out)


# -- direction classifier --------------------------------------------------------------------

def classifier_input(crop):
    """uint8 BGR crop -> float32 [3, 48, 192]: stretched (aspect not kept), p / 127.5 - 1."""
    img = cv2.resize(crop, (CLS_WIDTH, CLS_HEIGHT), interpolation=cv2.INTER_LINEAR)
    return normalise(img, LINE_MEAN, LINE_NORM)


# -- page orientation ------------------------------------------------------------------------

def orientation_input(img, target=ORI_TARGET, crop=ORI_CROP):
    """uint8 BGR page -> float32 [3, 224, 224] as the library feeds the orientation model:
    short side to 256 (float32 ratio), sides lowered to multiples of 32, centre crop, p / 255."""
    h, w = img.shape[:2]
    ratio = np.float32(target) / np.float32(min(w, h))
    dw = lower32(int(ratio * np.float32(w)))
    dh = lower32(int(ratio * np.float32(h)))
    r = cv2.resize(img, (dw, dh), interpolation=cv2.INTER_LINEAR)
    x0, y0 = (dw - crop) // 2, (dh - crop) // 2
    c = r[y0:y0 + crop, x0:x0 + crop].astype(np.float32) * np.float32(1.0 / 255.0)
    return np.ascontiguousarray(c.transpose(2, 0, 1))


# -- the metadata ----------------------------------------------------------------------------

def read_list_entries(path):
    """The character list's entries as the library reads them: a leading BOM
    removed, each line's trailing CR removed, in file order."""
    with open(path, 'rb') as f:
        text = f.read().decode('utf-8')
    if text.startswith('\ufeff'):
        text = text[1:]
    lines = text.split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    return [l[:-1] if l.endswith('\r') else l for l in lines]


def keys_digest(entries):
    """Hex SHA-256 of the entries, each followed by a newline, in UTF-8."""
    return hashlib.sha256(''.join(e + '\n' for e in entries).encode('utf-8')).hexdigest()


def contract(role, keys_path=None, trained_with=None):
    """The contract of a model of `role` ('detector', 'classifier', 'recognizer',
    'orientation') as a dict; the recogniser's needs its character list."""
    if role == 'detector':
        c = {'channels': 'BGR', 'mean': list(DET_MEAN), 'norm': list(DET_NORM),
             'input': {'height': 0, 'width': 0, 'multiple': DET_MULTIPLE},
             'trained_for': {'side': DET_SIDE, 'border': DET_PADDING, 'box_score': DET_BOX_SCORE,
                             'box_thresh': DET_BOX_THRESH, 'unclip': DET_UNCLIP}}
    elif role == 'classifier':
        c = {'channels': 'BGR', 'mean': list(LINE_MEAN), 'norm': list(LINE_NORM),
             'input': {'height': CLS_HEIGHT, 'width': CLS_WIDTH, 'multiple': 1},
             'labels': list(CLS_LABELS)}
    elif role == 'recognizer':
        if keys_path is None:
            raise ValueError('the recogniser\'s contract needs its character list')
        entries = read_list_entries(keys_path)
        c = {'channels': 'BGR', 'mean': list(LINE_MEAN), 'norm': list(LINE_NORM),
             'input': {'height': REC_HEIGHT, 'width': 0, 'multiple': 1},
             'classes': len(entries) + 2, 'keys_entries': len(entries), 'keys_sha256': keys_digest(entries)}
    elif role == 'orientation':
        c = {'channels': 'BGR', 'mean': list(ORI_MEAN), 'norm': list(ORI_NORM),
             'input': {'height': ORI_CROP, 'width': ORI_CROP, 'multiple': 1},
             'labels': list(ORI_LABELS)}
    else:
        raise ValueError(f'unknown model role {role!r}')
    out = {'version': CONTRACT_VERSION, 'role': role}
    out.update(c)
    if trained_with:
        out['trained_with'] = str(trained_with)
    return out


def to_json(c):
    """Compact UTF-8 JSON, as stored in the model."""
    return json.dumps(c, separators=(',', ':'), ensure_ascii=False)


def stamp(proto, c):
    """Sets the model's one "ardux_contract" metadata entry (replacing an older one)."""
    keep = [p for p in proto.metadata_props if p.key != CONTRACT_KEY]
    del proto.metadata_props[:]
    for p in keep:
        proto.metadata_props.add(key=p.key, value=p.value)
    proto.metadata_props.add(key=CONTRACT_KEY, value=to_json(c))
    return proto


def read(proto):
    """The contract a model carries (a dict), or None."""
    for p in proto.metadata_props:
        if p.key == CONTRACT_KEY:
            return json.loads(p.value)
    return None

"""Where things are: the training folder (data caches, checkpoints, logs),
the repository root (models/), and the C++ helpers built by CMake."""
import os

PACKAGE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(PACKAGE)
ROOT = os.path.dirname(TRAINING)
DATA = os.path.join(TRAINING, 'data')
CHECKPOINTS = os.path.join(TRAINING, 'checkpoints')
LOGS = os.path.join(TRAINING, 'logs')
CONFIGS = os.path.join(TRAINING, 'configs')
MODELS = os.path.join(ROOT, 'models')


def build_dir():
    """The CMake build tree: $ARDUX_BUILD, or build/ at the repository root."""
    return os.environ.get('ARDUX_BUILD', os.path.join(ROOT, 'build'))


def native_tool(name):
    """Path of a helper program of training/native/ (ort_run, det_post,
    page_angles), built by CMake into BUILD/training/. A clear error when it
    has not been built."""
    exe = os.path.join(build_dir(), 'training', name)
    if not os.path.exists(exe):
        raise FileNotFoundError(
            f'{exe} not found: build it with `cmake --build {build_dir()} --target {name}` '
            f'(or set ARDUX_BUILD to the build tree that has it)')
    return exe

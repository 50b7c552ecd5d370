"""Reading many files on a Dask distributed cluster.

    from distributed import Client, LocalCluster
    import ardux_ocr.dask

    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster) as client:
        pages = ardux_ocr.dask.read(paths, client)   # Page objects, in the order of paths

Each worker process loads one Engine the first time it reads and keeps it for
every later task, so a cluster pays one model load per worker process. The
paths must name files the workers can open (a shared file system on a cluster
of several machines), and models=None means the models installed on each worker.
"""
import os
import threading

from . import Engine

__all__ = ["read"]

# The engines of this worker process, by (models, lang, threads).
_engines = {}
_engines_lock = threading.Lock()


def _engine(models, lang, threads):
    key = (models, lang, threads)
    with _engines_lock:
        engine = _engines.get(key)
        if engine is None:
            engine = _engines[key] = Engine(models, lang, threads)
        return engine


def _read_one(path, models, lang, threads):
    return _engine(models, lang, threads).read(path)


def loaded_engines():
    """How many engines this process holds (what each worker has loaded)."""
    with _engines_lock:
        return len(_engines)


def read(paths, client=None, models=None, lang="en", threads=1):
    """Reads every file of paths on the cluster of client (default: the current
    client, distributed.default_client()) and returns their Page objects in the
    order of paths.

    models, lang: as for Engine, resolved on each worker. threads: threads of
    each model run in a worker; 1 suits one single-threaded worker per core.
    A file that cannot be read raises its exception (FileNotFoundError,
    ValueError, RuntimeError) here, as Engine.read would.
    """
    import distributed

    if client is None:
        client = distributed.default_client()
    paths = [os.fsdecode(os.fspath(p)) for p in paths]
    if models is not None:
        models = os.fsdecode(os.fspath(models))
    # pure=False: a file read again may have changed since.
    futures = client.map(_read_one, paths, models=models, lang=lang, threads=threads, pure=False)
    return client.gather(futures)

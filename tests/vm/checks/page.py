"""The pages and kernel-file snapshots the guest handed back."""

import math
import os
import re

_SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
_LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')
_UNESCAPE = {"\\\\": "\\", '\\"': '"', "\\n": "\n"}


def _unescape(text):
    return re.sub(r'\\[\\"n]', lambda m: _UNESCAPE[m.group(0)], text)


class Page:
    """One scrape: its HTTP status and its samples in the text format."""

    def __init__(self, results_dir, name):
        self.name = name
        self.status = None
        self.samples = []  # (metric, labels dict, value)
        self.types = {}
        self.problems = []
        hdr = os.path.join(results_dir, f"{name}.hdr")
        prom = os.path.join(results_dir, f"{name}.prom")
        if os.path.exists(hdr):
            with open(hdr, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = re.match(r"\s*HTTP/1\.[01] (\d{3})", line)
                    if m:
                        self.status = int(m.group(1))
        if not os.path.exists(prom):
            self.problems.append(f"{name}: no page")
            return
        with open(prom, encoding="utf-8", errors="strict") as f:
            for line in f.read().split("\n"):
                self._line(line)

    def _line(self, line):
        if not line:
            return
        if line.startswith("# TYPE "):
            _, _, metric, kind = line.split(" ", 3)
            self.types[metric] = kind
            return
        if line.startswith("#"):
            return
        m = _SAMPLE.match(line)
        if not m:
            self.problems.append(f"{self.name}: unparsable line {line!r}")
            return
        labels = {k: _unescape(v) for k, v in _LABEL.findall(m.group(2) or "")}
        self.samples.append((m.group(1), labels, float(m.group(3))))

    def family(self, metric):
        return [(labels, value) for name, labels, value in self.samples if name == metric]

    def with_prefix(self, prefix):
        return [s for s in self.samples if s[0].startswith(prefix)]

    def index(self, prefix, *keys):
        """{(metric, label values of keys...): value} for the metrics of a prefix."""
        out = {}
        for name, labels, value in self.with_prefix(prefix):
            out[(name,) + tuple(labels.get(k, "") for k in keys)] = value
        return out


class Snapshot:
    """The guest's kernel files at one moment: path -> text (None when the
    read failed), and each class entry's resolved directory."""

    def __init__(self, results_dir, name):
        self.name = name
        self.files = {}
        self.dirs = {}
        self.uptime = None
        path = os.path.join(results_dir, f"{name}.snap")
        with open(path, "rb") as f:
            for raw in f.read().split(b"\n"):
                line = raw.decode("utf-8", errors="surrogateescape")
                if line.startswith("@uptime "):
                    self.uptime = float(line.split()[1])
                elif line.startswith("@dir "):
                    _, link, resolved = line.split(" ", 2)
                    self.dirs[link] = resolved
                elif "\t" in line:
                    file, text = line.split("\t", 1)
                    self.files[file] = None if text == "!" else text.replace("\x1e", "\n")

    def get(self, path):
        return self.files.get(path)

    def entries(self, class_dir):
        """The entry names of a class directory, as the snapshot saw them."""
        prefix = class_dir.rstrip("/") + "/"
        return sorted({p[len(prefix):].split("/", 1)[0] for p in self.files
                       if p.startswith(prefix)})


def same_value(actual, expected):
    if expected is None or actual is None:
        return False
    if math.isnan(expected):
        return math.isnan(actual)
    return math.isclose(actual, expected, rel_tol=1e-12, abs_tol=1e-15)


def parse_int(text):
    """An integer as the kernel writes it (decimal, or with a base prefix),
    or None for a file that holds none: no sample can come from it."""
    text = (text or "").strip()
    if re.fullmatch(r"[+-]?0[0-7]+", text):
        return int(text, 8)
    try:
        return int(text, 0)
    except ValueError:
        return None

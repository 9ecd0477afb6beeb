"""Compares a page's samples with what the kernel's files said just before
and just after the scrape."""

import math

from .page import same_value


def key(metric, **labels):
    return (metric, tuple(sorted(labels.items())))


def show(k):
    metric, labels = k
    return metric + "{" + ",".join(f'{n}="{v}"' for n, v in labels) + "}"


def page_map(page, prefixes):
    return {key(name, **labels): value for name, labels, value in page.samples
            if name.startswith(prefixes)}


def _within(actual, a, b):
    if same_value(actual, a) or same_value(actual, b):
        return True
    low, high = min(a, b), max(a, b)
    return not math.isnan(actual) and low <= actual <= high


def compare(actual, before, after):
    """Problems of a page map against the expected maps of the snapshots
    taken before and after its scrape. A series the kernel showed in both
    must be served with a value between the two; one it showed in only one
    may be served or not; one it showed in neither must not be served. An
    expected value of None stands for a kernel caught between two states
    (its files disagree): the series must be there, with either value."""
    problems = []
    for k in sorted(set(before) | set(after)):
        in_both = k in before and k in after
        if k not in actual:
            if in_both:
                problems.append(f"missing {show(k)}: the kernel says {before[k]}")
            continue
        a = before.get(k, after.get(k))
        b = after.get(k, before.get(k))
        if a is None or b is None:
            continue
        if not _within(actual[k], a, b):
            expected = f"{a:g}" if same_value(a, b) else f"{a:g}..{b:g}"
            problems.append(f"{show(k)} is {actual[k]:g}, the kernel says {expected}")
    for k in sorted(set(actual) - set(before) - set(after)):
        problems.append(f"served {show(k)} = {actual[k]:g}, which no kernel file gives")
    return problems

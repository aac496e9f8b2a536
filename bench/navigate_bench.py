#!/usr/bin/env python3
"""The navigation walk of navigate_bench.tcl in Python lxml.

Walks every node lxml has (elements, comments, processing instructions;
lxml keeps text as .text/.tail, not as nodes) with el[0] / getnext() /
getparent(), best of several rounds, and reports the time per node
visited and per node of the kelp walk (text nodes included), so both
figures compare with navigate_bench.tcl.

    python3 bench/navigate_bench.py [--seconds S] FILE...
"""
import sys
import time

from lxml import etree


def walk(root):
    count = 0
    node = root
    while node is not None:
        count += 1
        nxt = node[0] if len(node) else None
        if nxt is None:
            while node is not None:
                nxt = node.getnext()
                if nxt is not None:
                    break
                node = node.getparent()
        node = nxt
    return count


def text_nodes(root):
    """Text nodes kelp has beyond lxml's nodes (non-whitespace runs)."""
    n = 0
    for el in root.iter():
        if el.text and el.text.strip() and not isinstance(el, (etree._Comment, etree._ProcessingInstruction)):
            n += 1
        if el is not root and el.tail and el.tail.strip():
            n += 1
    return n


def best(seconds, fn):
    result, spent, rounds = 1e30, 0.0, 0
    while rounds < 3 or (spent < seconds and rounds < 20):
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        spent += t
        result = min(result, t)
        rounds += 1
    return result


def main(argv):
    seconds = 2.0
    files = []
    it = iter(argv)
    for a in it:
        if a == "--seconds":
            seconds = float(next(it))
        else:
            files.append(a)
    print("%-12s %9s %9s %14s %14s" % ("file", "lxml", "kelp", "ns/lxml-node", "ns/kelp-node"))
    parser = etree.XMLParser(remove_blank_text=True, huge_tree=True)
    for f in files:
        try:
            root = etree.parse(f, parser).getroot()
        except Exception as e:  # a corpus file lxml refuses
            print("%-12s fails: %s" % (f.rsplit("/", 1)[-1], e))
            continue
        nodes = walk(root)
        kelp_nodes = nodes + text_nodes(root)
        t = best(seconds, lambda: walk(root))
        print("%-12s %9d %9d %14.1f %14.1f" % (f.rsplit("/", 1)[-1], nodes, kelp_nodes,
                                              t * 1e9 / nodes, t * 1e9 / kelp_nodes))


if __name__ == "__main__":
    main(sys.argv[1:])

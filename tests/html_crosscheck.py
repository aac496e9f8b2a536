#!/usr/bin/env python3
"""Trees of libxml2's HTML parser (through lxml) for the HTML reader's tests.

Reads HTML documents separated by lines holding only "----" on stdin and
writes, one line each, the trees of the elements the document wrote itself
(the html, head and body elements libxml2 implies are dropped) as Tcl
lists in the nested-list form: {name {attr value ...} {children}},
{#text value}, {#comment value}.
"""
import sys

import lxml.etree as etree


def q(s):
    out = []
    for c in s:
        if c.isascii() and (c.isalnum() or c in " -_.:/=,;!?#()*+'"):
            out.append(c)
        else:
            out.append("\\u%04x" % ord(c))
    return '"' + "".join(out) + '"'


def text_node(s):
    return "{%s %s}" % (q("#text"), q(s))


def node(el):
    if el.tag is etree.Comment:
        return "{%s %s}" % (q("#comment"), q(el.text or ""))
    attrs = " ".join("%s %s" % (q(k), q(v)) for k, v in el.attrib.items())
    return "{%s {%s} {%s}}" % (q(el.tag), attrs, " ".join(children(el)))


def children(el):
    kids = []
    if el.text:
        kids.append(text_node(el.text))
    for c in el:
        kids.append(node(c))
        if c.tail:
            kids.append(text_node(c.tail))
    return kids


def written(root, source):
    """The top-level nodes the source wrote: inside implied html/head/body."""
    nodes = []
    for part in root:
        implied_part = part.tag in ("head", "body") and ("<" + part.tag) not in source.lower()
        if implied_part:
            nodes.extend(children(part))
        else:
            nodes.append(node(part))
    if "<html" in source.lower():
        return [node(root)]
    return nodes


def main():
    docs = sys.stdin.read().split("\n----\n")
    parser = etree.HTMLParser()
    for doc in docs:
        root = etree.fromstring(doc, parser)
        print(" ".join(written(root, doc)))


main()

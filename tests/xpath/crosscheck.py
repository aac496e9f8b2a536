#!/usr/bin/python3
"""Compares kelp's XPath results with libxml2's (through lxml).

Usage: crosscheck.py XPATH_DRIVER DIR

For every corpus/NAME.xml of DIR (with the moves of corpus/NAME.moves
applied first, when there is one) and every expression of
DIR/expressions.txt, the driver's line is compared with lxml's result
rendered the same way.  Every remaining difference must be listed in
DIFFERENCES below with the reason kelp differs on purpose; a listed
expression that no longer differs is reported too, so the list stays true.

lxml evaluates an expression from the document element, the driver from
the document node: the table therefore uses absolute paths wherever the
context node matters (so no bare position(), last() or lang()).
"""
import decimal
import math
import os
import subprocess
import sys

from lxml import etree

XML_NS = "http://www.w3.org/XML/1998/namespace"

# expression -> why kelp's answer differs from libxml2's, on purpose.
NUMBER_FORM = ("number to string: kelp writes the shortest decimal that reads back "
               "as the same double and never an exponent; libxml2 rounds to 15 "
               "significant digits and uses exponents for small and large values")
NAMESPACE_NODES = ("an element under xmlns=\"\" has no namespace node for the default "
                   "namespace (it is undeclared there); libxml2 makes one with an empty "
                   "namespace name")
DIFFERENCES = {
    "string(1 div 3)": NUMBER_FORM,
    "string(0.0000001)": NUMBER_FORM,
    "string(0.1 + 0.2)": NUMBER_FORM,
    "string(-2147483648)": NUMBER_FORM,
    "string(round(-4294967296.5))": NUMBER_FORM,
    "99999999999999999999 = 100000000000000000000": (
        "both literals read as the same double (1e20), correctly rounded; libxml2 "
        "accumulates the digits with rounding errors and reads two different numbers"),
    "string(1000000 * 1000000 * 1000000 * 1000000)": NUMBER_FORM,
    "//*/namespace::*": NAMESPACE_NODES,
    "count(//*/namespace::*)": NAMESPACE_NODES,
    "number('1e2')": ("XPath 1.0 numbers have no exponent: kelp gives NaN, libxml2 "
                      "also reads exponents"),
    "//@*/following::*[1]": ("the children of an attribute's element follow the "
                             "attribute in document order, so they are on its "
                             "following axis; libxml2 starts after the element"),
    "count(//@*/following::node())": ("the children of an attribute's element follow the "
                                      "attribute, as for //@*/following::*[1]"),
    "round(0.49999999999999994)": ("round() gives the closest integer (0); libxml2 "
                                   "computes floor(x + 0.5), which rounds up to 1"),
    "number('-')": ("'-' is not a Number, so kelp gives NaN; libxml2 gives 0"),
    "4/.": ("a location step needs a node set to start from: kelp reports an error; "
            "libxml2 gives the number back for a self step"),
    "true()/.": ("as for 4/.: an error in kelp, libxml2 gives the boolean back"),
    "//*[namespace::p:*]": ("a namespace node's name has no namespace URI, so p:* "
                            "matches no namespace node; libxml2 matches every one"),
}
# Differences that only show on some documents: (document, expression) -> why.
DOC_DIFFERENCES = {
}


def fmt_number(f):
    if math.isnan(f):
        return "NaN"
    if math.isinf(f):
        return "Infinity" if f > 0 else "-Infinity"
    if f == 0:
        return "0"
    if f == int(f):
        return str(int(f))
    return "{:f}".format(decimal.Decimal(repr(f)))


def written_name(el):
    q = etree.QName(el)
    return (el.prefix + ":" + q.localname) if el.prefix else q.localname


def kind_key(item):
    """What a child item's step selects by: its kind, or an element's expanded
    name; items are ('text', owner, where) or ('node', n)."""
    if item[0] == "text":
        return "text()"
    n = item[1]
    if isinstance(n, etree._Comment):
        return "comment()"
    if isinstance(n, etree._ProcessingInstruction):
        return "processing-instruction()"
    return n.tag


def step_name(item):
    """The step of a child item without its index, and whether it always has one."""
    key = kind_key(item)
    if not key.startswith("{"):
        return key, False
    n = item[1]
    q = etree.QName(n)
    if n.prefix:
        return written_name(n), False
    return "*[local-name()='%s' and namespace-uri()='%s']" % (q.localname, q.namespace), True


def children(el):
    items = []
    if el.text:
        items.append(("text", el, "text"))
    for ch in el:
        items.append(("node", ch))
        if ch.tail:
            items.append(("text", ch, "tail"))
    return items


def top_level(tree):
    first = tree.getroot()
    while first.getprevious() is not None:
        first = first.getprevious()
    items = []
    n = first
    while n is not None:
        items.append(("node", n))
        n = n.getnext()
    return items


def same(a, b):
    return a[0] == b[0] and a[1] is b[1] and (a[0] == "node" or a[2] == b[2])


def path_of(item, tree):
    """Location string of a child item, as xpathNodeToXPath makes it."""
    steps = []
    while item is not None:
        if item[0] == "text":
            owner = item[1]
            parent = owner if item[2] == "text" else owner.getparent()
        else:
            parent = item[1].getparent()
        sibs = children(parent) if parent is not None else top_level(tree)
        key = kind_key(item)
        same_kind = [s for s in sibs if kind_key(s) == key]
        idx = next(i for i, s in enumerate(same_kind) if same(s, item)) + 1
        name, indexed = step_name(item)
        steps.append("/" + name + ("[%d]" % idx if indexed or len(same_kind) > 1 else ""))
        item = ("node", parent) if parent is not None else None
    return "".join(reversed(steps))


def attr_prefix(parent, uri):
    if uri == XML_NS:
        return "xml"
    for pfx, u in parent.nsmap.items():
        if u == uri and pfx is not None:
            return pfx
    return "?"


def render_node(r, tree):
    if isinstance(r, tuple):
        return "ns(%s=%s)" % (r[0] or "", r[1])
    if isinstance(r, str):
        parent = r.getparent()
        if r.is_attribute:
            q = etree.QName(r.attrname)
            name = q.localname if q.namespace is None else attr_prefix(parent, q.namespace) + ":" + q.localname
            return path_of(("node", parent), tree) + "/@" + name
        if r.is_text:
            return path_of(("text", parent, "text"), tree)
        return path_of(("text", parent, "tail"), tree)
    return path_of(("node", r), tree)


def render(r, tree):
    if isinstance(r, bool):
        return "bool:" + ("true" if r else "false")
    if isinstance(r, float):
        return "number:" + fmt_number(r)
    if isinstance(r, str):
        return "string:" + r
    if isinstance(r, list):
        if not r:
            return "empty"
        return "nodes:" + " ".join(render_node(x, tree) for x in r)
    return "?" + repr(r)


def escaped(s):
    return (s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
            .replace("\t", "\\t"))


def normalise(line):
    """Drops the root node (lxml cannot return it) and orders namespace nodes."""
    if not line.startswith("nodes:"):
        return line
    toks = [t for t in line[6:].split(" ") if t != "/"]
    if not toks:
        return "empty"
    if any(t.startswith("ns(") for t in toks):
        toks.sort()
    return "nodes:" + " ".join(toks)


def apply_moves(tree, moves_file, ns):
    with open(moves_file) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            op, target, node = line.split()
            t = tree.xpath(target, namespaces=ns)[0]
            n = tree.xpath(node, namespaces=ns)[0]
            tail = n.tail
            n.tail = None  # the node moves alone; its tail text stays behind
            prev = n.getprevious()
            parent = n.getparent()
            if tail:
                if prev is not None:
                    prev.tail = (prev.tail or "") + tail
                else:
                    parent.text = (parent.text or "") + tail
            if op == "append":
                t.append(n)
            else:
                t.addprevious(n)


def main():
    driver, base = sys.argv[1], sys.argv[2]
    expr_file = os.path.join(base, "expressions.txt")
    exprs, ns = [], {}
    with open(expr_file, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#ns "):
                _, p, u = line.split()
                ns[p] = u
            elif line and not line.startswith("#"):
                exprs.append(line)
    corpus = os.path.join(base, "corpus")
    failures, stale, compared = [], [], 0
    differed = set()
    for name in sorted(os.listdir(corpus)):
        if not name.endswith(".xml"):
            continue
        doc = os.path.join(corpus, name)
        moves = doc[:-4] + ".moves"
        args = [driver, doc, expr_file] + ([moves] if os.path.exists(moves) else [])
        out = subprocess.run(args, capture_output=True, text=True, encoding="utf-8")
        if out.returncode != 0:
            print("driver failed on %s:\n%s" % (name, out.stderr))
            return 1
        kelp = {}
        for line in out.stdout.splitlines():
            e, _, v = line.partition("\t")
            kelp[e] = v
        tree = etree.parse(doc)
        if os.path.exists(moves):
            apply_moves(tree, moves, ns)
        for e in exprs:
            try:
                theirs = render(tree.xpath(e, namespaces=ns), tree)
            except etree.XPathError:
                theirs = "error"
            mine = normalise(kelp.get(e, "<missing>"))
            theirs = normalise(escaped(theirs))
            compared += 1
            reason = DIFFERENCES.get(e) or DOC_DIFFERENCES.get((name, e))
            if mine != theirs:
                differed.add(e)
            if mine != theirs and not reason:
                failures.append("%s: %s\n  kelp:    %s\n  libxml2: %s" % (name, e, mine, theirs))
            elif mine == theirs and reason and (name, e) in DOC_DIFFERENCES:
                stale.append("%s: %s agrees now; drop it from DOC_DIFFERENCES" % (name, e))
    for e in DIFFERENCES:
        if e not in differed:
            stale.append("%s agrees on every document now; drop it from DIFFERENCES" % e)
    for f in failures:
        print(f)
    for s in stale:
        print(s)
    print("%d comparisons, %d unexplained differences" % (compared, len(failures)))
    return 1 if failures or stale else 0


if __name__ == "__main__":
    sys.exit(main())

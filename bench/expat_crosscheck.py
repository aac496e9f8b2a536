#!/usr/bin/env python3
"""Cross-checks the expat command's event stream against Python's expat
binding on the benchmark corpus: element names with their attributes, and
the text between tags, hashed in document order.

usage: expat_crosscheck.py BUILD_DIR CORPUS_DIR [file ...]
Exits 1 when a file gives a different digest.
"""
import hashlib
import os
import subprocess
import sys
import xml.parsers.expat

TCL = r'''
package require kelp
lassign $argv file ns
set ::h {}
proc start {name atts} { append ::h "S$name\x01[join $atts \x01]\x02" }
proc end {name} { append ::h "E$name\x02" }
proc text {t} { append ::h "T$t\x02" }
set opts [expr {$ns ? "-namespace" : ""}]
set p [expat {*}$opts -elementstartcommand start -elementendcommand end -characterdatacommand text]
$p parsefile $file
fconfigure stdout -translation binary -encoding utf-8
puts -nonewline [string length $::h]:
puts -nonewline $::h
'''


def python_stream(path, ns):
    out = []
    pending = []
    p = xml.parsers.expat.ParserCreate(namespace_separator=":" if ns else None)
    p.ordered_attributes = True

    def flush():
        if pending:
            out.append("T" + "".join(pending) + "\x02")
            pending.clear()

    def start(name, atts):
        flush()
        out.append("S" + name + "\x01" + "\x01".join(atts) + "\x02")

    def end(name):
        flush()
        out.append("E" + name + "\x02")

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = pending.append
    # Markup the expat command flushes text on, besides tags.
    p.CommentHandler = lambda data: flush()
    p.ProcessingInstructionHandler = lambda t, d: flush()
    p.StartCdataSectionHandler = flush
    p.EndCdataSectionHandler = flush
    with open(path, "rb") as f:
        p.ParseFile(f)
    return "".join(out)


def main():
    build, corpus = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or ["xmark1.xml", "text.xml", "attr.xml", "ns.xml", "deep.xml"]
    env = dict(os.environ, TCLLIBPATH=build)
    bad = 0
    for name in names:
        path = os.path.join(corpus, name)
        for ns in (0, 1):
            ours = subprocess.run(["tclsh", "/dev/stdin", path, str(ns)], input=TCL.encode(),
                                  env=env, capture_output=True, check=True).stdout
            length, _, stream = ours.partition(b":")
            theirs = python_stream(path, ns)
            a = hashlib.sha256(stream).hexdigest()[:16]
            b = hashlib.sha256(theirs.encode("utf-8", "surrogatepass")).hexdigest()[:16]
            status = "ok" if a == b else "DIFFERENT"
            bad += a != b
            print(f"{name:12} namespace={ns} events-digest kelp={a} python={b} {status}")
    sys.exit(1 if bad else 0)


main()

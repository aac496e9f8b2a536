#!/usr/bin/env python3
"""Cross-check of kelp's XSLT processor against libxslt (lxml).

Every case of cases.txt (a stylesheet, optionally a source document and
further files for imports and includes) runs through both processors;
the outputs are compared after parsing them: element structure with
expanded names, attributes, text (whitespace-only text between elements is
ignored), for the text method the strings themselves.  A case marked
"--- differs: <reason>" is a deliberate difference: it must differ, and
the reason is printed.

Usage: crosscheck.py [-v] [case ...]   (TCLLIBPATH must find kelp)
"""

import os
import subprocess
import sys
import tempfile

from lxml import etree, html as lhtml

HERE = os.path.dirname(os.path.abspath(__file__))


def read_cases(path):
    cases, cur, section = [], None, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("=== "):
                cur = {"name": line[4:].strip(), "files": {}, "differs": None}
                cases.append(cur)
                section = None
                continue
            if line.startswith("--- "):
                head = line[4:].strip()
                if head.startswith("differs:"):
                    cur["differs"] = head[len("differs:"):].strip()
                    section = None
                    continue
                section = head.split()[-1] if head.startswith("file ") else head
                cur["files"][section] = ""
                continue
            if section is not None:
                cur["files"][section] += line
    return cases


TCL_RUNNER = r'''
package require kelp
proc resolve {base sys pub} {
    if {[string match file://* $sys]} {
        set path [string range $sys 7 end]
    } else {
        set dir [file dirname [string map {file:// ""} $base]]
        set path [file join $dir $sys]
    }
    set f [open $path]; fconfigure $f -encoding utf-8
    set data [read $f]; close $f
    return [list string "file://$path" $data]
}
proc msg {text terminate} { puts stderr "MESSAGE: $text" }
foreach dir $argv {
    set out [open [file join $dir kelp.out] w]
    fconfigure $out -encoding utf-8
    if {[catch {
        set f [open [file join $dir main.xsl]]; fconfigure $f -encoding utf-8
        set xsl [dom parse -keepEmpties -baseurl file://[file join $dir main.xsl] \
                     -externalentitycommand resolve [read $f]]
        close $f
        set f [open [file join $dir input.xml]]; fconfigure $f -encoding utf-8
        set xml [dom parse -keepEmpties -baseurl file://[file join $dir input.xml] [read $f]]
        close $f
        set params {}
        if {[file exists [file join $dir params]]} {
            set f [open [file join $dir params]]; set params [read $f]; close $f
        }
        $xml xslt -parameters $params -xsltmessagecmd msg $xsl res
        set method [$res getDefaultOutputMethod]
        switch -- $method {
            html { set text [$res asHTML] }
            text { set text [$res asText] }
            default { set text [$res asXML -indent none] }
        }
        puts -nonewline $out "$method\n$text"
        $res delete; $xml delete; $xsl delete
    } err]} {
        puts -nonewline $out "error\n$err"
    }
    close $out
}
'''


def canon_xml(text):
    parser = etree.XMLParser(remove_blank_text=False)
    root = etree.fromstring(("<kelp-wrap>" + text + "</kelp-wrap>").encode("utf-8"), parser)
    return canon_node(root)


def canon_node(e):
    if not isinstance(e.tag, str):
        if e.tag is etree.Comment:
            return ("#comment", e.text or "")
        return ("#pi", e.target, (e.text or "").strip())
    items = []
    if e.text and e.text.strip():
        items.append(e.text)
    for c in e:
        items.append(canon_node(c))
        if c.tail and c.tail.strip():
            items.append(c.tail)
    # merge adjacent strings
    merged = []
    for it in items:
        if isinstance(it, str) and merged and isinstance(merged[-1], str):
            merged[-1] += it
        else:
            merged.append(it)
    # the namespace names in scope, so that declarations count (prefixes
    # the processors make up may differ)
    ns = tuple(sorted(set(e.nsmap.values()))) if hasattr(e, "nsmap") else ()
    return (e.tag, tuple(sorted(e.attrib.items())), ns, tuple(merged))


def canon_html(text):
    doc = lhtml.fromstring("<div>" + text + "</div>")
    return canon_node(doc)


def strip_decl(text):
    text = text.lstrip("\ufeff")
    if text.startswith("<?xml ") or text.startswith("<?xml?"):
        end = text.find("?>")
        text = text[end + 2:]
    # doctype declarations are not compared
    while text.lstrip().startswith("<!DOCTYPE"):
        t = text.lstrip()
        text = t[t.find(">") + 1:]
    return text


def run_lxml(dirname):
    try:
        xsl = etree.parse(os.path.join(dirname, "main.xsl"))
        transform = etree.XSLT(xsl)
        doc = etree.parse(os.path.join(dirname, "input.xml"))
        params = {}
        p = os.path.join(dirname, "params")
        if os.path.exists(p):
            words = open(p).read().split()
            for k, v in zip(words[0::2], words[1::2]):
                params[k] = etree.XSLT.strparam(v)
        res = transform(doc, **params)
        return ("ok", str(res))
    except Exception as e:  # errors are compared as errors
        return ("error", str(e))


def compare(case, kelp_method, kelp_text, lx_kind, lx_text):
    if kelp_method == "error" or lx_kind == "error":
        if kelp_method == "error" and lx_kind == "error":
            return True, ""
        return False, "kelp: %s %r / libxslt: %s %r" % (kelp_method, kelp_text[:300], lx_kind, lx_text[:300])
    if kelp_method == "text":
        return kelp_text == lx_text, "kelp %r / libxslt %r" % (kelp_text, lx_text)
    try:
        if kelp_method == "html":
            a, b = canon_html(kelp_text), canon_html(lx_text)
        else:
            a, b = canon_xml(strip_decl(kelp_text)), canon_xml(strip_decl(lx_text))
    except Exception as e:
        return False, "unparsable output: %s\nkelp: %r\nlibxslt: %r" % (e, kelp_text, lx_text)
    return a == b, "kelp:    %r\nlibxslt: %r" % (kelp_text, lx_text)


def main():
    args = sys.argv[1:]
    verbose = "-v" in args
    wanted = [a for a in args if a != "-v"]
    cases = read_cases(os.path.join(HERE, "cases.txt"))
    if wanted:
        cases = [c for c in cases if c["name"] in wanted]
    with open(os.path.join(HERE, "cases", "input.xml"), encoding="utf-8") as f:
        default_input = f.read()
    tmp = tempfile.mkdtemp(prefix="kelp-xslt-")
    dirs = []
    for i, c in enumerate(cases):
        d = os.path.join(tmp, "c%03d" % i)
        os.makedirs(d)
        files = dict(c["files"])
        files.setdefault("xml", default_input)
        for name, content in files.items():
            target = {"xsl": "main.xsl", "xml": "input.xml"}.get(name, name)
            os.makedirs(os.path.dirname(os.path.join(d, target)), exist_ok=True)
            with open(os.path.join(d, target), "w", encoding="utf-8") as f:
                f.write(content)
        dirs.append(d)
    runner = os.path.join(tmp, "runner.tcl")
    with open(runner, "w") as f:
        f.write(TCL_RUNNER)
    tclsh = os.environ.get("TCLSH", "tclsh")
    env = dict(os.environ)
    if os.environ.get("KELP_TCL_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["KELP_TCL_PRELOAD"]
    proc = subprocess.run([tclsh, runner] + dirs, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        print("tclsh failed:", proc.stderr)
        return 1
    failures = 0
    agreed = differing = 0
    for c, d in zip(cases, dirs):
        with open(os.path.join(d, "kelp.out"), encoding="utf-8") as f:
            out = f.read()
        method, _, text = out.partition("\n")
        lx_kind, lx_text = run_lxml(d)
        same, detail = compare(c, method, text, lx_kind, lx_text)
        if c["differs"]:
            differing += 1
            if same:
                print("NOW AGREES (was a listed difference): %s" % c["name"])
            elif verbose:
                print("differs as listed: %s: %s" % (c["name"], c["differs"]))
            continue
        if same:
            agreed += 1
            if verbose:
                print("ok: %s" % c["name"])
        else:
            failures += 1
            print("MISMATCH: %s\n%s\n" % (c["name"], detail))
    print("%d cases agree, %d listed differences, %d mismatches" % (agreed, differing, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Cross-check of the xsl:number (output and counting), format-number() and
xsl:sort case table against xsltproc.

Every row of format_crosscheck_cases.txt (the table the unit test
xslt_format_test checks kelp against) is run through xsltproc in a tiny
stylesheet.  xsltproc must give the row's expected output, or, for a row
marked as a deliberate difference, exactly the output recorded there, so
that the list of differences stays true.  Errors compare as "error".

usage: format_crosscheck.py CASES [XSLTPROC]
"""

import decimal
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape, quoteattr

XSL_HEAD = ('<xsl:stylesheet version="1.0" '
            'xmlns:xsl="http://www.w3.org/1999/XSL/Transform" '
            'xmlns:my="urn:my">\n<xsl:output method="text" encoding="UTF-8"/>\n')


def field(value):
    """An optional field: None for "-", "" for <empty>."""
    if value == '-':
        return None
    return '' if value == '<empty>' else value


def number_expr(text):
    """An XPath expression for a number literal of the table."""
    special = {'nan': '(0 div 0)', 'inf': '(1 div 0)', '-inf': '(-1 div 0)',
               '-0': '(0 * -1)'}
    if text in special:
        return special[text]
    return format(decimal.Decimal(repr(float(text))), 'f')


def avt(text):
    """text as an attribute value template that yields it literally."""
    return quoteattr(text.replace('{', '{{').replace('}', '}}'))


def run(xsltproc, stylesheet, source):
    with tempfile.TemporaryDirectory() as tmp:
        xsl = os.path.join(tmp, 's.xsl')
        xml = os.path.join(tmp, 'in.xml')
        with open(xsl, 'w', encoding='utf-8') as f:
            f.write(stylesheet)
        with open(xml, 'w', encoding='utf-8') as f:
            f.write(source)
        p = subprocess.run([xsltproc, xsl, xml], capture_output=True,
                           env=dict(os.environ, LC_ALL='C'))
        if p.returncode != 0 or b'error' in p.stderr.lower():
            return 'error'
        return p.stdout.decode('utf-8')


def decimal_formats(defs):
    out = []
    for name, attrs in defs.items():
        out.append('<xsl:decimal-format name=%s %s/>' % (quoteattr(name), ' '.join(
            '%s=%s' % (k, quoteattr(v)) for k, v in attrs)))
    return '\n'.join(out) + '\n'


def case_fn(row, defs):
    number, pattern, fmt = row[1], field(row[2]), field(row[3])
    args = number_expr(number) + ', string($p)'
    if fmt is not None:
        args += ", '%s'" % fmt
    xsl = (XSL_HEAD + decimal_formats(defs) +
           '<xsl:variable name="p">%s</xsl:variable>\n' % escape(pattern) +
           '<xsl:template match="/"><xsl:value-of select="format-number(%s)"/>'
           '</xsl:template></xsl:stylesheet>\n' % escape(args))
    return xsl, '<r/>'


def case_num(row):
    values, fmt, sep, size = row[1].split(','), field(row[2]), field(row[3]), field(row[4])
    attrs = ' format=%s' % avt(fmt)
    if sep is not None:
        attrs += ' grouping-separator=%s' % avt(sep)
    if size is not None:
        attrs += ' grouping-size=%s' % avt(size)
    if len(values) == 1:
        body = '<xsl:number value=%s%s/>' % (quoteattr(number_expr(values[0])), attrs)
        return XSL_HEAD + '<xsl:template match="/">%s</xsl:template></xsl:stylesheet>\n' % body, '<r/>'
    # Several numbers: the position of a node among its siblings at each
    # level, counted with level="multiple".
    counts = [int(v) for v in values]
    source = ''
    for depth in reversed(range(len(counts))):
        source = '<n/>' * (counts[depth] - 1) + '<n>%s</n>' % source
    source = '<r>%s</r>' % source
    path = '/r' + ''.join('/n[%d]' % c for c in counts)
    body = ('<xsl:for-each select="%s"><xsl:number level="multiple" count="n"%s/>'
            '</xsl:for-each>' % (path, attrs))
    return XSL_HEAD + '<xsl:template match="/">%s</xsl:template></xsl:stylesheet>\n' % body, source


def case_sort(row):
    keys = row[1].split(';')
    items = row[2].split(',')
    source = '<r>%s</r>' % ''.join(
        '<i>%s</i>' % ''.join('<k>%s</k>' % escape(v) for v in item.split('/'))
        for item in items)
    sorts = ''
    for n, key in enumerate(keys, 1):
        attrs = ''
        for name, value in zip(('data-type', 'order', 'case-order'), key.split('/')):
            if value != '-':
                attrs += ' %s=%s' % (name, quoteattr(value))
        sorts += '<xsl:sort select="k[%d]"%s/>' % (n, attrs)
    body = ('<xsl:for-each select="r/i">%s<xsl:if test="position() &gt; 1">,</xsl:if>'
            '<xsl:for-each select="k"><xsl:if test="position() &gt; 1">/</xsl:if>'
            '<xsl:value-of select="."/></xsl:for-each></xsl:for-each>' % sorts)
    return XSL_HEAD + '<xsl:template match="/">%s</xsl:template></xsl:stylesheet>\n' % body, source


def case_count(row, trees):
    tree, nodes, level, count, frm = row[1], row[2], row[3], field(row[4]), field(row[5])
    attrs = ' level=%s' % quoteattr(level)
    if count is not None:
        attrs += ' count=%s' % quoteattr(count)
    if frm is not None:
        attrs += ' from=%s' % quoteattr(frm)
    body = ('<xsl:for-each select=%s><xsl:if test="position() &gt; 1">,</xsl:if>'
            '<xsl:number%s/></xsl:for-each>' % (quoteattr(nodes), attrs))
    return XSL_HEAD + '<xsl:template match="/">%s</xsl:template></xsl:stylesheet>\n' % body, trees[tree]


def main():
    cases = sys.argv[1]
    xsltproc = sys.argv[2] if len(sys.argv) > 2 else 'xsltproc'
    defs = {}
    trees = {}
    failures = differences = checked = 0
    with open(cases, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for lineno, line in enumerate(lines, 1):
        if not line or line.startswith('#'):
            continue
        row = line.split('\t')
        kind = row[0]
        if kind == 'df':
            defs[row[1]] = [tuple(a.split('=', 1)) for a in row[2:]]
            continue
        if kind == 'tree':
            trees[row[1]] = row[2]
            continue
        width = {'fn': 5, 'num': 6, 'sort': 4, 'count': 7}[kind]
        expected = row[width - 1]
        extra = dict(x.split('=', 1) for x in row[width:])
        if expected.startswith('error:'):
            expected = 'error'
        want = extra.get('xsltproc', expected)
        if 'xsltproc' in extra:
            differences += 1
        if kind == 'fn':
            xsl, source = case_fn(row, defs)
        elif kind == 'num':
            xsl, source = case_num(row)
        elif kind == 'count':
            xsl, source = case_count(row, trees)
        else:
            xsl, source = case_sort(row)
        got = run(xsltproc, xsl, source)
        checked += 1
        if got != want:
            failures += 1
            print('line %d: %s\n  xsltproc gives %r, the table says %r' % (lineno, line, got, want))
    print('%d rows checked against xsltproc, %d deliberate differences, %d failures'
          % (checked, differences, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

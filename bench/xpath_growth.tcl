# Growth checks of XPath steps with positional predicates from many
# context nodes: each context's walk must stop once the predicate is
# decided, so the cost grows linearly with the number of contexts.  Each
# shape is timed through selectNodes at n and at 8n items (best of a few
# runs); the ratio is about 8 for linear work and about 64 for quadratic
# work.  libxml2 (through lxml) runs the same queries in the same run when
# a python3 with lxml is found.
#
#   TCLLIBPATH=build tclsh bench/xpath_growth.tcl ?n?
package require kelp

set n [expr {$argc > 0 ? [lindex $argv 0] : 5000}]

# Best time in ms of running script at least three times (once when a run
# takes longer than two seconds).
proc best {script} {
    set best {}
    for {set i 0} {$i < 3} {incr i} {
        set us [lindex [time {uplevel 1 $script}] 0]
        if {$best eq "" || $us < $best} {set best $us}
        if {$us > 2000000} break
    }
    return [format %.2f [expr {$best / 1000.0}]]
}

# Documents by shape name: n items, each a small subtree, in one element.
proc document {shape n} {
    switch -- $shape {
        items { return <r>[string repeat {<item><n/><g/></item>} $n]</r> }
        flat  { return <r>[string repeat {<n/><g/>} $n]</r> }
        deep  { return [string repeat <e> $n][string repeat </e> $n] }
    }
}

set queries {
    items {count(//g/preceding::n[1])}
    items {count(//g/preceding::n[2])}
    items {count(//g/preceding::node()[position() < 3])}
    items {count(//g/preceding::*[1][self::n])}
    flat  {count(//g/preceding-sibling::n[1])}
    flat  {count(//g/preceding-sibling::n[3])}
    items {count(//g/ancestor::*[1])}
    items {count(//n/ancestor-or-self::*[2])}
    items {count(//n/following::g[1])}
    flat  {count(//n/following-sibling::g[2])}
    items {count(//item/descendant::g[1])}
    deep  {count(//e/ancestor::e[1])}
}

set peerScript {
import sys, time
from lxml import etree
def best(f):
    b = None
    for _ in range(3):
        t = time.perf_counter(); f(); t = time.perf_counter() - t
        b = t if b is None or t < b else b
        if t > 2: break
    return b * 1000
def document(shape, n):
    if shape == 'items': return '<r>' + '<item><n/><g/></item>' * n + '</r>'
    if shape == 'flat': return '<r>' + '<n/><g/>' * n + '</r>'
    return '<e>' * n + '</e>' * n
n = int(sys.argv[1])
lines = sys.stdin.read().split('\n')
for line in lines:
    if not line: continue
    shape, query = line.split('\t')
    out = []
    for size in (n, 8 * n):
        doc = etree.fromstring(document(shape, size), etree.XMLParser(huge_tree=True))
        t = best(lambda: doc.xpath(query))
        out.append('%.2f' % t)
        if t > 1000: out.append('-'); break
    print(' '.join(out))
}
set peer {}
set input {}
foreach {shape query} $queries { append input $shape\t$query\n }
foreach python {python3 /usr/bin/python3} {
    if {![catch {exec $python -c $peerScript $n << $input 2>@1} out]} {
        set peer [split $out \n]
        break
    }
}

puts [format "%-46s %10s %10s %6s   %10s %10s" query "n=$n ms" "n=[expr {8*$n}] ms" ratio \
          "lxml n" "lxml 8n"]
set k 0
foreach {shape query} $queries {
    set times {}
    foreach size [list $n [expr {8 * $n}]] {
        set d [dom parse [document $shape $size]]
        lappend times [best {$d selectNodes $query}]
        $d delete
    }
    lassign $times small large
    lassign [lindex $peer $k] p1 p2
    puts [format "%-46s %10.2f %10.2f %6.1f   %10s %10s" $query $small $large \
              [expr {$small > 0 ? $large / $small : 0}] $p1 $p2]
    incr k
}

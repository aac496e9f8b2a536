# Growth checks: shapes whose cost must grow linearly (or n log n) with
# their size.  Each shape is timed at n and at 8n (best of a few runs);
# the ratio of the two times is about 8 for linear work and about 64 for
# quadratic work.  libxml2 (through lxml) runs the shapes it has in the
# same run, as a yardstick, when a python3 with lxml is found.
#
#   TCLLIBPATH=build tclsh bench/growth_bench.tcl ?n? ?peerN?
#
# libxml2 is timed at peerN and 8 peerN (default 2000): it is quadratic on
# several of these shapes, and a shape is timed at 8 peerN only when it
# took under 300 ms at peerN; peerN 0 leaves libxml2 out.
package require kelp

set n [expr {$argc > 0 ? [lindex $argv 0] : 25000}]
set peerN [expr {$argc > 1 ? [lindex $argv 1] : 2000}]

source [file join [file dirname [info script]] besttime.tcl]

# Each shape: a name, a setup script making what the timed script needs
# for size $n, the timed script, and a cleanup script.
set shapes {
    {following-sibling over n siblings} {
        set d [dom parse <r>[string repeat <c/> $n]</r>]
    } {
        $d selectNodes {count(//c/following-sibling::c)}
    } {$d delete}

    {preceding-sibling over n siblings} {
        set d [dom parse <r>[string repeat <c/> $n]</r>]
    } {
        $d selectNodes {count(//c/preceding-sibling::c)}
    } {$d delete}

    {cloneNode of an element with n attributes} {
        set attrs {}
        for {set i 0} {$i < $n} {incr i} { append attrs " a$i='v'" }
        set d [dom parse "<r$attrs/>"]
        set r [$d documentElement]
    } {
        [$r cloneNode] delete
    } {$d delete}

    {setAttribute of n distinct attributes} {
        set names {}
        for {set i 0} {$i < $n} {incr i} { lappend names a$i }
    } {
        set d [dom createDocument r]
        set r [$d documentElement]
        foreach a $names { $r setAttribute $a v }
        $d delete
    } {}

    {setAttributeNS of n distinct attributes} {
        set names {}
        for {set i 0} {$i < $n} {incr i} { lappend names p:a$i }
    } {
        set d [dom createDocument r]
        set r [$d documentElement]
        foreach a $names { $r setAttributeNS urn:p $a v }
        $d delete
    } {}

    {appendFromList of an element with n attributes} {
        set attrs {}
        for {set i 0} {$i < $n} {incr i} { lappend attrs a$i v }
        set list [list e $attrs {}]
        set d [dom createDocument r]
        set r [$d documentElement]
    } {
        $r appendFromList $list
        [$r lastChild] delete
    } {$d delete}

    {concat() with n arguments, compiled} {
        set d [dom parse <r/>]
        set expr concat([join [lrepeat $n 'a'] ,])
    } {
        $d selectNodes $expr
    } {$d delete}

    {a flat chain of n 'or' operators} {
        set d [dom parse <r/>]
        set expr [join [lrepeat $n false()] " or "]
    } {
        $d selectNodes $expr
    } {$d delete}

    {a flat chain of n '|' operators} {
        set d [dom parse <r><a/></r>]
        set expr [join [lrepeat $n /r/a] " | "]
    } {
        $d selectNodes $expr
    } {$d delete}

    {a flat chain of n '+' operators} {
        set d [dom parse <r/>]
        set expr [join [lrepeat $n 1] " + "]
    } {
        $d selectNodes $expr
    } {$d delete}
}

# Steps with a positional predicate from every one of n contexts: each
# context's walk stops once the predicate has its nodes (documents of n
# items, see positionalDoc).
proc positionalDoc {kind n} {
    switch -- $kind {
        items { return <r>[string repeat {<item><n/><g/></item>} $n]</r> }
        flat  { return <r>[string repeat {<n/><g/>} $n]</r> }
        deep  { return [string repeat <e> $n][string repeat </e> $n] }
    }
}
set positional {
    items {count(//g/preceding::n[1])}
    items {count(//g/preceding::n[2])}
    items {count(//g/preceding::node()[position() < 3])}
    items {count(//g/preceding::*[1][self::n])}
    flat  {count(//g/preceding-sibling::n[1])}
    items {count(//g/ancestor::*[1])}
    items {count(//n/ancestor-or-self::*[2])}
    items {count(//n/following::g[1])}
    flat  {count(//n/following-sibling::g[2])}
    items {count(//item/descendant::g[1])}
    deep  {count(//e/ancestor::e[1])}
}
foreach {kind query} $positional {
    lappend shapes $query "set d \[dom parse \[positionalDoc $kind \$n\]\]" \
        "\$d selectNodes [list $query]" {$d delete}
}

# The same shapes through libxml2, where it has them (one Python run).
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
def shapes(n):
    sib = etree.fromstring('<r>' + '<c/>' * n + '</r>')
    wide = etree.fromstring('<r ' + ' '.join("a%d='v'" % i for i in range(n)) + '/>')
    def setattrs():
        e = etree.Element('r')
        for i in range(n): e.set('a%d' % i, 'v')
    return [lambda: sib.xpath('count(//c/following-sibling::c)'),
            lambda: sib.xpath('count(//c/preceding-sibling::c)'),
            lambda: wide.__copy__(),
            setattrs,
            lambda: sib.xpath('concat(' + ','.join(["'a'"] * n) + ')')] + positional(n)
def positionalDoc(kind, n):
    if kind == 'items': x = '<r>' + '<item><n/><g/></item>' * n + '</r>'
    elif kind == 'flat': x = '<r>' + '<n/><g/>' * n + '</r>'
    else: x = '<e>' * n + '</e>' * n
    return etree.fromstring(x, etree.XMLParser(huge_tree=True))
def positional(n):
    out = []
    for line in queries:
        kind, query = line.split('\t')
        def run(kind=kind, query=query):
            run.doc = getattr(run, 'doc', None) or positionalDoc(kind, n)
            run.doc.xpath(query)
        out.append(run)
    return out
queries = [l for l in sys.stdin.read().split('\n') if l]
n = int(sys.argv[1])
small, large = shapes(n), shapes(8 * n)
for k in range(len(small)):
    try:
        t = best(small[k])
        print(k, '%.2f' % t, '%.2f' % best(large[k]) if t < 300 else 'skipped')
    except etree.Error as e:
        print(k, 'error', 'error')
}
array set peer {}
# The first python3 on the path may lack lxml where the system's has it.
foreach python [expr {$peerN > 0 ? {python3 /usr/bin/python3} : {}}] {
    set input {}
    foreach {kind query} $positional { append input $kind\t$query\n }
    if {![catch {exec $python -c $peerScript $peerN << $input 2>@1} out]} {
        foreach line [split $out \n] {
            set peer([lindex $line 0]) [lrange $line 1 end]
        }
        break
    }
}
set peerColumn {0 1 2 3 -1 -1 4 -1 -1 -1}
for {set i 0} {$i < [llength $positional] / 2} {incr i} { lappend peerColumn [expr {5 + $i}] }

puts [format "%-46s %10s %10s %6s   %12s %12s" shape "n=$n ms" "n=[expr {8*$n}] ms" ratio \
          "lxml n=$peerN" "n=[expr {8*$peerN}]"]
set k 0
foreach {name setup timed cleanup} $shapes {
    set times {}
    foreach size [list $n [expr {8 * $n}]] {
        set n0 $n
        set n $size
        eval $setup
        if {[catch {best $timed} t]} { set t "($t)" }
        lappend times $t
        eval $cleanup
        set n $n0
    }
    lassign $times small large
    set col [lindex $peerColumn $k]
    set p1 -; set p2 -
    if {$col >= 0 && [info exists peer($col)]} { lassign $peer($col) p1 p2 }
    if {![string is double $small] || ![string is double $large]} {
        puts [format "%-46s %s %s" $name $small $large]
    } else {
        puts [format "%-46s %10.2f %10.2f %6.1f   %12s %12s" $name $small $large \
                  [expr {$small > 0 ? $large / $small : 0}] $p1 $p2]
    }
    incr k
}

# XPath from Tcl: every query of a query set through selectNodes on the
# document node, best of a few runs, with the result count; then a short
# query on a small document repeated with and without the expression cache.
#
#   TCLLIBPATH=build tclsh bench/xpath_bench.tcl ?-peers XPATH_PEERS? QUERIES.tsv DOC.xml...
#
# With -peers (the xpath_peers program of the bench build) libxml2 and
# pugixml run the same queries on each document in the same run, and lxml
# too when a python3 with lxml is found; the table then gives each peer's
# time, kelp's time over it, and a summary: sums, geometric means of
# kelp's time over each peer's, and the queries where kelp is behind
# (over pugixml, only the queries pugixml answers like libxml2).
package require kelp

proc readQueries {path} {
    set f [open $path]
    set queries {}
    foreach line [split [read $f] \n] {
        if {$line eq "" || [string index $line 0] eq "#"} continue
        lappend queries {*}[split $line \t]
    }
    close $f
    return $queries
}

source [file join [file dirname [info script]] besttime.tcl]

proc resultSize {value type} {
    switch -- $type {
        nodes - attrnodes { return "[llength $value] nodes" }
        default { return $value }
    }
}

set peers {}
if {[lindex $argv 0] eq "-peers"} {
    set peers [lindex $argv 1]
    set argv [lrange $argv 2 end]
}
lassign $argv queryFile
set queries [readQueries $queryFile]

set lxmlScript {
import sys, time
from lxml import etree
def best(f):
    b, total, i = None, 0, 0
    while i < 3 or (total < 0.3 and i < 50):
        t = time.perf_counter(); f(); t = time.perf_counter() - t
        total += t; i += 1
        b = t if b is None or t < b else b
        if t > 2: break
    return b * 1000
def value(r):
    if isinstance(r, list): return '%d nodes' % len(r)
    if isinstance(r, bool): return '1' if r else '0'
    if isinstance(r, float): return ('%.15g' % r) if r == r else 'NaN'
    return str(r)[:40]
doc = etree.parse(sys.argv[2], etree.XMLParser(huge_tree=True, remove_blank_text=True))
for line in open(sys.argv[1]):
    if not line.strip() or line.startswith('#'): continue
    qid, q = line.rstrip('\n').split('\t')
    out = []
    t = best(lambda: out.append(doc.xpath(q)))
    print('%s\t%.3f\t%s' % (qid, t, value(out[-1])))
}

# Peer figures for one document: array name(id) -> {ms result} per peer.
proc runPeers {docFile} {
    global peers queryFile lxmlScript libxml2 pugixml lxml
    array unset libxml2; array unset pugixml; array unset lxml
    array set libxml2 {}; array set pugixml {}; array set lxml {}
    if {$peers eq ""} return
    foreach line [split [exec $peers $queryFile $docFile] \n] {
        lassign [split $line \t] id xt xv pt pv
        set libxml2($id) [list $xt $xv]
        if {$pt ne "-"} { set pugixml($id) [list $pt $pv] }
    }
    foreach python {python3 /usr/bin/python3} {
        if {![catch {exec $python -c $lxmlScript $queryFile $docFile 2>@1} out]} {
            foreach line [split $out \n] {
                lassign [split $line \t] id t v
                set lxml($id) [list $t $v]
            }
            break
        }
    }
}

# kelp's value written as the peers write theirs.
proc peerForm {value type} {
    switch -- $type {
        nodes - attrnodes - mixed - empty { return "[llength $value] nodes" }
        number { return [expr {[string is double -strict $value] ? [format %.15g $value] : $value}] }
        default { return [string range $value 0 39] }
    }
}

proc ratio {a b} { expr {$b > 0 ? $a / $b : 0} }

foreach docFile [lrange $argv 1 end] {
    runPeers $docFile
    set f [open $docFile rb]
    set doc [dom parse -channel $f]
    close $f
    puts "## [file tail $docFile]"
    if {$peers eq ""} {
        puts "| id | selectNodes ms | result |"
        puts "|---|---|---|"
    } else {
        puts "| id | selectNodes ms | libxml2 ms | lxml ms | pugixml ms | kelp/libxml2 | kelp/lxml | kelp/pugixml | result |"
        puts "|---|---|---|---|---|---|---|---|---|"
    }
    foreach name {sum logX logL logP nX nL nP} { set $name 0 }
    set sumX 0; set sumL 0; set sumP 0; set sumKP 0
    set behind {}
    foreach {id query} $queries {
        set ms [best {set value [$doc selectNodes $query type]}]
        set sum [expr {$sum + $ms}]
        if {$peers eq ""} {
            puts "| $id | $ms | [resultSize $value $type] |"
            continue
        }
        set mine [peerForm $value $type]
        set cells {}
        set notes {}
        foreach peer {libxml2 lxml pugixml} short {X L P} {
            upvar 0 ${peer}($id) fig
            if {![info exists fig]} { lappend cells - -; continue }
            lassign $fig t v
            set r [ratio $ms $t]
            lappend cells $t [format %.2f $r]
            if {$v ne $mine} { lappend notes "$peer: $v" }
            if {$peer eq "pugixml" && $v ne [lindex $libxml2($id) 1]} continue
            set sum$short [expr {[set sum$short] + $t}]
            if {$peer eq "pugixml"} { set sumKP [expr {$sumKP + $ms}] }
            if {$r > 0} {
                set log$short [expr {[set log$short] + log($r)}]
                incr n$short
            }
            if {$r > ($peer eq "pugixml" ? 1.5 : 1.0)} { lappend behind "$id over $peer [format %.2f $r]" }
        }
        lassign $cells xt xr lt lr pt pr
        set shown [resultSize $value $type]
        if {[llength $notes]} { append shown " (differs: [join $notes {; }])" }
        puts "| $id | $ms | $xt | $lt | $pt | $xr | $lr | $pr | $shown |"
    }
    puts "\nsum: kelp [format %.1f $sum] ms"
    if {$peers ne ""} {
        foreach peer {libxml2 lxml pugixml} short {X L P} {
            if {[set n$short] == 0} continue
            set extra [expr {$peer eq "pugixml" ? " (kelp [format %.1f $sumKP] ms over the same [set n$short] queries)" : ""}]
            puts "$peer: sum [format %.1f [set sum$short]] ms$extra, geometric mean of kelp/$peer [format %.3f [expr {exp([set log$short] / [set n$short])}]] over [set n$short] queries"
        }
        puts "behind (over libxml2 or lxml > 1, over pugixml > 1.5): [expr {[llength $behind] ? [join $behind {, }] : {none}}]"
    }
    $doc delete
}

set small [dom parse {<r><a id="1"/><a id="2"/><b/></r>}]
set n 20000
foreach cache {0 1} {
    set us [lindex [time {$small selectNodes -cache $cache {/r/a[@id='2']}} $n] 0]
    puts "short query, -cache $cache: [format %.2f $us] us per call"
}
$small delete

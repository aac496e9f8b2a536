# Memory kept for nodes that appendFromScript bodies delete: each of N
# bodies appends an element and deletes the one before it, so the tree
# stays one element long.  Prints the process's resident size before and
# after (Linux /proc/self/status), for N and 4*N bodies: growth with N
# means deleted nodes are kept.
#   TCLLIBPATH=build tclsh bench/parked_bench.tcl ?N?
package require kelp

proc rssKB {} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp {VmRSS:\s+(\d+)} $text -> kb
    return $kb
}

dom createNodeCmd elementNode item
set n [expr {[llength $argv] ? [lindex $argv 0] : 200000}]
set doc [dom createDocument r]
set root [$doc documentElement]
$root appendFromScript {item}
foreach count [list $n [expr {4 * $n}]] {
    set before [rssKB]
    set t0 [clock microseconds]
    for {set i 0} {$i < $count} {incr i} {
        $root appendFromScript {[$root firstChild] delete; item}
    }
    set us [expr {[clock microseconds] - $t0}]
    puts [format "%8d bodies: RSS %+8d KB, %.2f us per body" $count \
              [expr {[rssKB] - $before}] [expr {double($us) / $count}]]
}
$doc delete

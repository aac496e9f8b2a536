# Navigation from Tcl: a walk over every node of a parsed document with
# firstChild / nextSibling / parentNode, as scripts walk trees.  Reports
# the nodes visited and the time per node, best of several rounds; the
# first walk, which makes the node commands, is reported apart from later
# walks, which find them, from the walk through the generic command in
# token mode, and from the same loop over Tcl arrays (the interpreter's
# own floor).  The first and a later walk are also timed in a fresh
# process (one document parsed, walked once, then walked again, best of
# three runs): after the rounds of this process, Tcl's allocator hands
# out the memory of new commands, name objects and their resolutions in
# a scattered order, and every walk is slower (the floor too).
# bench/navigate_bench.py makes the same walk in Python lxml.
#
#   TCLLIBPATH=build tclsh bench/navigate_bench.tcl ?-seconds S? FILE...
package require kelp

proc walk {doc} {
    set count 0
    set node [$doc firstChild]
    while {$node ne ""} {
        incr count
        set next [$node firstChild]
        if {$next eq ""} {
            while {$node ne "" && [set next [$node nextSibling]] eq ""} {
                set node [$node parentNode]
            }
        }
        set node $next
    }
    return $count
}

# The same walk through the generic command in token mode: no node
# commands are made.
proc walkTokens {doc} {
    set count 0
    set node [domDoc $doc firstChild]
    while {$node ne ""} {
        incr count
        set next [domNode $node firstChild]
        if {$next eq ""} {
            while {$node ne "" && [set next [domNode $node nextSibling]] eq ""} {
                set node [domNode $node parentNode]
            }
        }
        set node $next
    }
    return $count
}

# The floor for any Tcl-script walk: the same loop over Tcl arrays that
# hold the tree's links (no command calls at all).
proc linkArrays {doc} {
    upvar #0 fc fc ns ns pn pn
    array unset fc; array unset ns; array unset pn
    set node [domDoc $doc firstChild]
    set top $node
    while {$node ne ""} {
        set fc($node) [domNode $node firstChild]
        set ns($node) [domNode $node nextSibling]
        set pn($node) [domNode $node parentNode]
        set next $fc($node)
        if {$next eq ""} {
            while {$node ne "" && [set next $ns($node)] eq ""} { set node $pn($node) }
        }
        set node $next
    }
    return $top
}

proc walkArrays {top} {
    upvar #0 fc fc ns ns pn pn
    set count 0
    set node $top
    while {$node ne ""} {
        incr count
        set next $fc($node)
        if {$next eq ""} {
            while {$node ne "" && [set next $ns($node)] eq ""} { set node $pn($node) }
        }
        set node $next
    }
    return $count
}

proc best {seconds script} {
    set best 1e30
    set spent 0.0
    for {set round 0} {$round < 3 || ($spent < $seconds && $round < 20)} {incr round} {
        set t [uplevel 1 $script]
        set spent [expr {$spent + $t}]
        if {$t < $best} {set best $t}
    }
    return $best
}

proc timed {script} {
    set t0 [clock microseconds]
    uplevel 1 $script
    expr {([clock microseconds] - $t0) / 1e6}
}

# The child process of the fresh-process figures: "first later" in ns
# per node for one document.
if {[lindex $argv 0] eq "-fresh"} {
    set f [open [lindex $argv 1] rb]
    set doc [dom parse -channel $f]
    close $f
    set t0 [clock microseconds]
    set nodes [walk $doc]
    set first [expr {[clock microseconds] - $t0}]
    set again 1e30
    foreach round {1 2 3} {
        set t [timed {walk $doc}]
        if {$t < $again} {set again $t}
    }
    puts [format "%.1f %.1f" [expr {$first * 1e3 / $nodes}] [expr {$again * 1e9 / $nodes}]]
    exit
}

# Best of three fresh processes, for each figure.
proc freshWalks {file} {
    set first 1e30
    set again 1e30
    foreach run {1 2 3} {
        lassign [exec [info nameofexecutable] [info script] -fresh $file] f a
        if {$f < $first} {set first $f}
        if {$a < $again} {set again $a}
    }
    list $first $again
}

source [file join [file dirname [info script]] args.tcl]
lassign [benchArgs $argv -seconds 2.0] seconds files

puts [format "%-12s %9s %14s %14s %14s %14s %14s %14s" file nodes "first ns/node" "again ns/node" \
          "tokens ns/node" "floor ns/node" "fresh first" "fresh again"]
foreach file $files {
    set f [open $file]
    fconfigure $f -encoding utf-8
    set xml [read $f]
    close $f
    if {[catch {dom parse $xml} doc]} {
        puts [format "%-12s %s" [file tail $file] "fails: $doc"]
        continue
    }
    set nodes [walk $doc]
    $doc delete
    set first [best $seconds {
        set doc [dom parse $xml]
        set t [timed {walk $doc}]
        $doc delete
        set t
    }]
    set doc [dom parse $xml]
    walk $doc
    set again [best $seconds {timed {walk $doc}}]
    $doc delete
    set doc [dom parse $xml]
    set tokens [best $seconds {timed {walkTokens $doc}}]
    set top [linkArrays $doc]
    set floor [best $seconds {timed {walkArrays $top}}]
    array unset ::fc; array unset ::ns; array unset ::pn
    $doc delete
    lassign [freshWalks $file] freshFirst freshAgain
    puts [format "%-12s %9d %14.1f %14.1f %14.1f %14.1f %14.1f %14.1f" [file tail $file] $nodes \
              [expr {$first * 1e9 / $nodes}] [expr {$again * 1e9 / $nodes}] \
              [expr {$tokens * 1e9 / $nodes}] [expr {$floor * 1e9 / $nodes}] \
              $freshFirst $freshAgain]
}

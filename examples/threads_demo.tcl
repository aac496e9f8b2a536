# Four threads share one document: readers query it under readlock while
# writers change it under writelock; at the end every increment is there.
#
#   TCLLIBPATH=build tclsh examples/threads_demo.tcl
package require Thread
package require kelp

set doc [dom parse {<counters><c id="a" n="0"/><c id="b" n="0"/></counters>}]
set workers {}
for {set i 0} {$i < 4} {incr i} {
    set t [thread::create]
    thread::send $t [list set auto_path $auto_path]
    thread::send $t {package require kelp}
    thread::send $t [list dom attachDocument $doc doc]
    lappend workers $t
}

set i 0
foreach t $workers {
    if {$i % 2} {
        # A reader: sums the counters, seeing each write whole or not at all.
        thread::send -async $t {
            set sums {}
            for {set k 0} {$k < 500} {incr k} {
                lappend sums [$doc readlock {$doc selectNodes {sum(//c/@n)}}]
            }
            expr {[lsort -real $sums] eq $sums ? "reads in order" : "reads out of order"}
        } done($t)
    } else {
        # A writer: increments both counters in one step.
        thread::send -async $t {
            for {set k 0} {$k < 1000} {incr k} {
                $doc writelock {
                    foreach c [$doc selectNodes //c] {
                        $c setAttribute n [expr {[$c getAttribute n] + 1}]
                    }
                }
            }
            set result "1000 writes"
        } done($t)
    }
    incr i
}
foreach t $workers {
    if {![info exists done($t)]} {vwait done($t)}
    puts "thread $t: $done($t)"
}
puts "counters: [$doc readlock {$doc asXML -indent none}]"
foreach t $workers {
    thread::send $t {$doc delete}
    thread::release -wait $t
}
$doc delete

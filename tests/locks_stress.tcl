# Stress test of shared documents: eight threads work on one document,
# mixing reads under readlock with writes under writelock.  Every write
# names its targets by id and is logged under the write lock, so replaying
# the log on a fresh copy must give the same document (no lost update).
#
#   tclsh locks_stress.tcl ?rounds?      (default: $env(KELP_STRESS_ROUNDS) or 1000)
# rounds is per thread.  Exits non-zero on a difference.
package require Thread
package require kelp

set rounds [expr {[llength $argv] ? [lindex $argv 0]
                  : [expr {[info exists env(KELP_STRESS_ROUNDS)] ? $env(KELP_STRESS_ROUNDS) : 1000}]}]
set nThreads [expr {[llength $argv] > 1 ? [lindex $argv 1] : 8}]
set start {<r id="r"><e id="e1"/><e id="e2"><f id="f1"/></e><e id="e3" a="1"/></r>}

# Applies one logged write to doc; the same code runs in the workers and in
# the replay.
set applyWrite {
    proc applyWrite {doc op} {
        lassign $op kind target arg
        set node [$doc selectNodes "//*\[@id='$target'\]"]
        switch -- $kind {
            append {
                set new [$doc createElement e]
                $new setAttribute id $arg
                $node appendChild $new
            }
            remove { [$node parentNode] removeChild $node }
            delete { $node delete }
            attr   { $node setAttribute a $arg }
        }
    }
}

set worker {
    proc run {doc me rounds seed} {
        expr {srand($seed)}
        set counter 0
        for {set i 0} {$i < $rounds} {incr i} {
            if {rand() < 0.7} {
                $doc readlock {
                    set ids [$doc selectNodes {//*[@id]/@id}]
                    set n [llength [[$doc documentElement] childNodes]]
                    set xml [$doc asXML -indent none]
                    set first [[$doc documentElement] firstChild]
                    if {$first ne ""} { $first nodeName }
                }
            } else {
                $doc writelock {
                    set ids [lmap p [$doc selectNodes {//*[@id]/@id}] {lindex $p 1}]
                    set target [lindex $ids [expr {int(rand() * [llength $ids])}]]
                    set r [expr {rand()}]
                    # Appends keep the document between 8 and about 60 elements.
                    if {$target eq "r" || [llength $ids] < 8 || ($r < 0.5 && [llength $ids] < 60)} {
                        set op [list append $target t$me-[incr counter]]
                    } elseif {$r < 0.7} {
                        set op [list remove $target]
                    } elseif {$r < 0.8} {
                        set op [list delete $target]
                    } else {
                        set op [list attr $target $me.$i]
                    }
                    applyWrite $doc $op
                    lappend ::log [tsv::incr stress seq] $op
                }
            }
        }
        return ok
    }
    set ::log {}
}

tsv::set stress seq 0
set doc [dom parse $start]
set threads {}
for {set t 0} {$t < $nThreads} {incr t} {
    set tid [thread::create]
    thread::send $tid [list set auto_path $auto_path]
    thread::send $tid {package require kelp}
    thread::send $tid $applyWrite
    thread::send $tid $worker
    thread::send $tid [list dom attachDocument $doc doc]
    lappend threads $tid
}
set t0 [clock milliseconds]
set t 0
foreach tid $threads {
    thread::send -async $tid "run \$doc $t $rounds [expr {17 + $t}]" result($tid)
    incr t
}
foreach tid $threads {
    if {![info exists result($tid)]} { vwait result($tid) }
    if {$result($tid) ne "ok"} { puts "thread $tid: $result($tid)"; exit 1 }
}

# The writes in the order of their sequence numbers, taken under the lock.
set log {}
foreach tid $threads { lappend log {*}[thread::send $tid {set ::log}] }
set writes [lmap {seq op} [lsort -integer -stride 2 -index 0 $log] {set op}]

eval $applyWrite
set replay [dom parse $start]
foreach op $writes { applyWrite $replay $op }

set failed 0
if {[$doc asXML] ne [$replay asXML]} {
    puts "the shared document differs from the replay of [llength $writes] writes"
    set failed 1
}
# Every node reachable from the shared document is valid.
foreach n [$doc selectNodes //node()] { $n nodeType }
foreach tid $threads { thread::send $tid {$doc delete} }
foreach tid $threads { thread::release -wait $tid }
$replay delete
if {[catch {$doc nodeType}]} {
    puts "the main interpreter lost its hold"; set failed 1
}
$doc delete
if {![catch {dom attachDocument $doc}]} { puts "document not freed"; set failed 1 }
puts "locks_stress: $nThreads threads x $rounds rounds, [llength $writes] writes,\
      [expr {[clock milliseconds] - $t0}] ms"
exit $failed

# Process-wide locks below the document locks, under contention: threads
# that each work on their own document still meet in the node allocator
# (its pool's lock, taken once per batch of records: a refill of a
# thread's cache, a flush of its frees, a batch of a document's release)
# and in renumbering (one lock for every document's renumbering pass).
# Prints, for 1, 2, 4 and 8 threads, the throughput of
#   build:    parse a private copy of the document and delete it;
#   renumber: move a child of the private copy's document element to its
#             end (which makes the node numbers stale) and ask an order
#             question (which renumbers the whole document).
# With no contention, 8 threads give 8 times one thread's throughput on
# a machine with 8 free cores.
#
#   TCLLIBPATH=build tclsh bench/contention_bench.tcl DOC.xml ?seconds-per-run?
package require Thread
package require kelp

lassign $argv docFile seconds
if {$seconds eq ""} {set seconds 2}
set f [open $docFile rb]
set xml [read $f]
close $f

set worker {
    proc buildRun {xml seconds} {
        set end [expr {[clock milliseconds] + int($seconds * 1000)}]
        set done 0
        while {[clock milliseconds] < $end} {
            set d [dom parse $xml]
            $d delete
            incr done
        }
        return $done
    }
    proc renumberRun {xml seconds} {
        set d [dom parse $xml]
        set root [$d documentElement]
        set end [expr {[clock milliseconds] + int($seconds * 1000)}]
        set done 0
        while {[clock milliseconds] < $end} {
            $root appendChild [$root firstChild]
            $root precedes [$root lastChild]
            incr done
        }
        $d delete
        return $done
    }
}

proc run {n what} {
    global seconds xml worker
    set ts {}
    for {set i 0} {$i < $n} {incr i} {
        set t [thread::create]
        thread::send $t [list set auto_path $::auto_path]
        thread::send $t {package require kelp}
        thread::send $t $worker
        lappend ts $t
    }
    foreach t $ts {
        thread::send -async $t [list $what $xml $seconds] ::result($t)
    }
    set total 0
    foreach t $ts {
        if {![info exists ::result($t)]} {vwait ::result($t)}
        incr total $::result($t)
        unset ::result($t)
        thread::release -wait $t
    }
    return [expr {double($total) / $seconds}]
}

puts "[file tail $docFile], $seconds s per run, [exec nproc] cores:"
foreach {what label unit} {buildRun build documents/s renumberRun renumber renumberings/s} {
    set base {}
    foreach n {1 2 4 8} {
        set r [run $n $what]
        if {$base eq ""} {set base $r}
        puts [format "  %-8s %d threads: %9.1f %s (x%.2f of one thread)" $label $n $r $unit \
                  [expr {$r / $base}]]
    }
}

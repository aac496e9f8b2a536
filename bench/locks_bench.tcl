# Document locks from Tcl: the cost of an uncontended readlock/writelock
# round trip beyond the script call, and the throughput of a read-only
# XPath mix from 1, 2, 4 and 8 threads on one shared document, alone and
# with one writer thread among the readers; then the same for a
# navigation mix (firstChild/nextSibling/parentNode walks over the
# document's first nodes, each under its own readlock), where node
# hand-outs and method calls, not the evaluation, are the work.
#
#   TCLLIBPATH=build tclsh bench/locks_bench.tcl DOC.xml ?seconds-per-run?
package require Thread
package require kelp

lassign $argv docFile seconds
if {$seconds eq ""} {set seconds 2}
set f [open $docFile rb]
set doc [dom parse -channel $f]
close $f

# --- uncontended round trips ---------------------------------------------
proc perCall {script n} {
    set us [lindex [time {uplevel 1 $script} $n] 0]
    return $us
}
set n 200000
set empty [perCall {$doc nodeType} $n]
set read  [perCall {$doc readlock {}} $n]
set write [perCall {$doc writelock {}} $n]
puts [format "uncontended, us per call: \$doc nodeType %.3f, \$doc readlock {} %.3f, \$doc writelock {} %.3f" \
          $empty $read $write]
puts [format "  lock round trip with the empty script, beyond a method call: read %.0f ns, write %.0f ns" \
          [expr {($read - $empty) * 1000}] [expr {($write - $empty) * 1000}]]

# --- throughput --------------------------------------------------------------
set queries {
    {count(//item)}
    {//person[profile/@income > 50000]/name}
    {count(//open_auction[bidder])}
    {//category[1]/name}
}
set reader {
    proc readRun {doc queries seconds} {
        set end [expr {[clock milliseconds] + int($seconds * 1000)}]
        set done 0
        while {[clock milliseconds] < $end} {
            foreach q $queries {
                $doc readlock { $doc selectNodes $q }
                incr done
            }
        }
        return $done
    }
    # Walks the first $limit nodes in document order; returns the count.
    proc walkSome {doc limit} {
        set count 0
        set node [$doc documentElement]
        while {$node ne "" && $count < $limit} {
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
    proc walkRun {doc seconds} {
        set end [expr {[clock milliseconds] + int($seconds * 1000)}]
        set done 0
        walkSome $doc 2000
        while {[clock milliseconds] < $end} {
            $doc readlock { incr done [walkSome $doc 2000] }
        }
        return $done
    }
    proc writeRun {doc seconds} {
        set end [expr {[clock milliseconds] + int($seconds * 1000)}]
        set done 0
        set root [$doc documentElement]
        while {[clock milliseconds] < $end} {
            $doc writelock {
                set n [$doc createElement benchNote]
                $root appendChild $n
                $n delete
            }
            incr done
        }
        return $done
    }
}
proc workers {n} {
    set ts {}
    for {set i 0} {$i < $n} {incr i} {
        set t [thread::create]
        thread::send $t [list set auto_path $::auto_path]
        thread::send $t {package require kelp}
        thread::send $t $::reader
        thread::send $t [list dom attachDocument $::doc doc]
        lappend ts $t
    }
    return $ts
}
proc run {nReaders withWriter {mode query}} {
    global seconds queries
    set ts [workers [expr {$nReaders + $withWriter}]]
    set i 0
    foreach t $ts {
        if {$withWriter && $i == $nReaders} {
            thread::send -async $t "writeRun \$doc $seconds" ::result($t)
        } else {
            if {$mode eq "walk"} {
                thread::send -async $t "walkRun \$doc $seconds" ::result($t)
            } else {
                thread::send -async $t "readRun \$doc [list $queries] $seconds" ::result($t)
            }
        }
        incr i
    }
    set reads 0
    set writes 0
    set i 0
    foreach t $ts {
        if {![info exists ::result($t)]} {vwait ::result($t)}
        if {$withWriter && $i == $nReaders} {incr writes $::result($t)} else {incr reads $::result($t)}
        unset ::result($t)
        thread::send $t {$doc delete}
        thread::release -wait $t
        incr i
    }
    return [list [expr {double($reads) / $seconds}] [expr {double($writes) / $seconds}]]
}
puts "read-only query mix ([llength $queries] queries) on [file tail $docFile], $seconds s per run,\
      [exec nproc] cores:"
set base {}
foreach n {1 2 4 8} {
    lassign [run $n 0] qps
    if {$base eq ""} {set base $qps}
    lassign [run $n 1] qpsW wps
    puts [format "  %d reader threads: %8.1f queries/s (x%.2f of one thread); with one writer: %8.1f queries/s, %8.1f writes/s" \
              $n $qps [expr {$qps / $base}] $qpsW $wps]
}
puts "navigation mix (walks of 2000 nodes, each under readlock), $seconds s per run:"
set base {}
foreach n {1 2 4 8} {
    lassign [run $n 0 walk] nps
    if {$base eq ""} {set base $nps}
    lassign [run $n 1 walk] npsW wps
    puts [format "  %d reader threads: %10.0f nodes/s (x%.2f of one thread); with one writer: %10.0f nodes/s, %8.1f writes/s" \
              $n $nps [expr {$nps / $base}] $npsW $wps]
}
$doc delete

# Command layer benchmark: dom parse from a string and a channel, handing
# out node names (with commands and as tokens), and releasing documents.
# Compare the parse figures with libxml2 on the same file:
#   /usr/bin/time -f "%e s %M KB" xmllint --noout --huge FILE
#
# usage: TCLLIBPATH=<build> tclsh domcmd_bench.tcl FILE ?ROUNDS?

package require kelp

lassign $argv file rounds
if {$rounds eq ""} { set rounds 3 }
set f [open $file rb]
set xml [encoding convertfrom utf-8 [read $f]]
close $f

# Best of the rounds in milliseconds; cleanup runs untimed after each.
proc best {script {cleanup {}}} {
    set best Inf
    for {set i 0} {$i < $::rounds} {incr i} {
        set t [lindex [uplevel 1 [list time $script]] 0]
        uplevel 1 $cleanup
        if {$t < $best} { set best $t }
    }
    format %.1f [expr {$best / 1000.0}]
}

puts "file: $file ([string length $xml] characters)"
puts "dom parse string:   [best {set d [dom parse $xml]} {$d delete}] ms"
puts "dom parse channel:  [best {
    set f [open $file rb]; set d [dom parse -channel $f]; close $f
} {$d delete}] ms"
set d [dom parse $xml]
puts "delete (no names):  [best {$d delete} {set d [dom parse $xml]}] ms"
$d delete

# Names for every element, walked without recursion.
proc walk {root {generic 0}} {
    set n 0
    set todo [list $root]
    while {[llength $todo]} {
        set node [lindex $todo end]
        set todo [lreplace $todo[set todo {}] end end]
        incr n
        set kids [if {$generic} {domNode $node childNodes} else {$node childNodes}]
        foreach c $kids { lappend todo $c }
    }
    return $n
}
set d [dom parse $xml]
puts "walk with commands: [best {set n [walk [$d documentElement]]}] ms ($n nodes)"
puts "walk with tokens:   [best {set n [walk [$d documentElement] 1]}] ms"
walk [$d documentElement]
puts "delete with names:  [best {$d delete} {set d [dom parse $xml]; walk [$d documentElement]}] ms"
$d delete

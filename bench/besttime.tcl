# Best time in ms of running script (in the caller's scope): at least
# three runs, more until they add up to 0.3 s (50 at most), once when a
# run takes longer than two seconds; three decimals.  The C peers of the
# benchmarks time their side the same way.
proc best {script} {
    set best {}
    set total 0
    for {set i 0} {$i < 50 && ($i < 3 || $total < 300000)} {incr i} {
        set us [lindex [time {uplevel 1 $script}] 0]
        set total [expr {$total + $us}]
        if {$best eq "" || $us < $best} {set best $us}
        if {$us > 2000000} break
    }
    return [format %.3f [expr {$best / 1000.0}]]
}

# Best time in ms of running script (in the caller's scope) at least three
# times, once when a run takes longer than two seconds; three decimals.
proc best {script} {
    set best {}
    for {set i 0} {$i < 3} {incr i} {
        set us [lindex [time {uplevel 1 $script}] 0]
        if {$best eq "" || $us < $best} {set best $us}
        if {$us > 2000000} break
    }
    return [format %.3f [expr {$best / 1000.0}]]
}

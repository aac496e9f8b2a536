# The command line of a benchmark script: one option with a value (such as
# -rounds or -seconds, default when absent) anywhere among the file names.
# Returns the option's value and the list of files.
proc benchArgs {argv option default} {
    set value $default
    set files {}
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set arg [lindex $argv $i]
        if {$arg eq $option} {
            set value [lindex $argv [incr i]]
        } else {
            lappend files $arg
        }
    }
    return [list $value $files]
}

# dom parse -channel of one document written in several encodings: the
# encodings expat reads itself (UTF-8, UTF-16), those read through Tcl's
# tables (single- and multi-byte) and UTF-32, each against its UTF-8 twin,
# and xmllint (libxml2) on the same files in the same run.  Best of
# several rounds; ms per parse (the delete is not timed).
#
#   TCLLIBPATH=build tclsh bench/encodings_bench.tcl ?items?
package require kelp

set items [expr {$argc ? [lindex $argv 0] : 100000}]
set dir [file join [pwd] bench-encodings.tmp]
file mkdir $dir

set ja "<\u65e5\u672c \u8868='\u30bd\u30c6'>\u6771\u4eac\u30bf\u30ef\u30fc\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 abc</\u65e5\u672c>\n"
set ru "<\u0416\u0438\u0437 \u044c='\u044c\u044c'>\u041f\u0440\u0438\u0432\u0435\u0442 \u041f\u0440\u0438\u0432\u0435\u0442 abc</\u0416\u0438\u0437>\n"

# Tcl encoding (or utf-32le), declared name, item
set rows [list utf-8 UTF-8 $ja  unicode UTF-16 $ja  shiftjis Shift_JIS $ja  euc-jp EUC-JP $ja \
              utf-32le UTF-32 $ja  utf-8 UTF-8 $ru  cp1251 windows-1251 $ru  koi8-r KOI8-R $ru]

proc bytesOf {tcl text} {
    if {$tcl eq "unicode"} { return "\xff\xfe[encoding convertto unicode $text]" }
    if {$tcl ne "utf-32le"} { return [encoding convertto $tcl $text] }
    set out ""
    foreach ch [split $text ""] { append out [binary format i [scan $ch %c]] }
    return $out
}

proc best {script {rounds 5}} {
    set best 1e30
    for {set i 0} {$i < $rounds} {incr i} {
        set t [uplevel 1 $script]
        if {$t < $best} {set best $t}
    }
    return $best
}

set xmllint [auto_execok xmllint]
puts [format "%-10s %-13s %9s %9s %9s" encoding declared MB kelp-ms xmllint-ms]
foreach {tcl declared item} $rows {
    set path [file join $dir $tcl.xml]
    set f [open $path wb]
    puts -nonewline $f [bytesOf $tcl "<?xml version='1.0' encoding='$declared'?><r>[string repeat $item $items]</r>"]
    close $f
    set kelp [best {
        set f [open $path rb]
        set t0 [clock microseconds]
        set d [dom parse -channel $f]
        set t [expr {([clock microseconds] - $t0) / 1000.0}]
        close $f
        $d delete
        set t
    }]
    set lint -
    if {$xmllint ne ""} {
        if {[catch {
            set lint [best {
                regexp {took (\d+) ms} [exec {*}$xmllint --noout --timing $path 2>@1] -> ms
                set ms
            }]
        }]} {
            set lint fails
        }
    }
    puts [format "%-10s %-13s %9.1f %9.1f %9s" $tcl $declared \
              [expr {[file size $path] / 1e6}] $kelp $lint]
}
file delete -force $dir

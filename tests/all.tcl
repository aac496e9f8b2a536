# Runs every tests/*.test file in this interpreter and exits non-zero when
# any test failed, so that CTest sees the outcome.
package require tcltest 2.2
namespace import ::tcltest::*

set ::kelpFailed 0
proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    incr ::kelpFailed $numTests(Failed)
}

configure -testdir [file dirname [file normalize [info script]]] \
    -singleproc 1 -verbose e {*}$argv
runAllTests
exit [expr {$::kelpFailed > 0}]

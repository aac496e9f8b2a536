# kelp demonstration: load the package and show what it offers.
package require kelp
puts "kelp [package present kelp] loaded"

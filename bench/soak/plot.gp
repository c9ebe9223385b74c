# gnuplot -e "samples='…/samples.tsv'; png='…/soak.png'" plot.gp
set terminal pngcairo size 1200,1100 noenhanced
set output png
set datafile separator "\t"
set key autotitle columnhead
set multiplot layout 3,1 title "ZelvikTV soak: one sample per loop, back at the home"
set xlabel "loop"
set ylabel "MiB"
plot samples using 1:($3/1024) with linespoints title "RSS", \
     samples using 1:($4/1024) with linespoints title "anonymous", \
     samples using 1:($5/1024) with linespoints title "private dirty", \
     samples using 1:($8/1024) with linespoints title "heap in use", \
     samples using 1:($10/1024) with linespoints title "image cache (disk)"
set ylabel "count"
plot samples using 1:6 with linespoints title "descriptors", \
     samples using 1:7 with linespoints title "threads"
plot samples using 1:9 with linespoints title "live QObjects"
unset multiplot

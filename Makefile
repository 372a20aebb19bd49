# Every target installs what it needs first, so each works on a fresh
# machine that has R, Matrix and testthat.
R ?= R
RSCRIPT ?= Rscript
DEPS = tools/install_deps.sh

.PHONY: deps install demo test check site bench bench-solve bench-steps bench-decisions bench-scenarios bench-importance bench-tradeoff bench-irregular bench-hard bench-gaps cluster-test docs valgrind gctorture lint

# The app's packages too, the browser its tests drive and what builds and
# checks the vignettes (tools/install_app_system.sh: Debian's chromium,
# pandoc and qpdf).
deps:
	sh tools/install_app_system.sh
	sh $(DEPS) Rcpp Matrix callr ps withr testthat Rglpk highs terra sf future future.apply progressr shiny bslib leaflet shinytest2 chromote knitr rmarkdown

install: deps
	$(R) CMD INSTALL --no-multiarch .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run_tests.R

# Arguments for the benchmark, e.g. make bench BENCH_ARGS="--sizes=0.25".
BENCH_ARGS ?=
bench: install
	sh $(DEPS) bench
	$(RSCRIPT) bench/bench.R $(BENCH_ARGS)

# Solve times to a 1% and a 0.1% gap, e.g.
# make bench-solve SOLVE_ARGS="--sides=24,320 --limit=120".
SOLVE_ARGS ?= --out=bench/solve-figures.md
bench-solve: install
	$(RSCRIPT) bench/solve.R $(SOLVE_ARGS)

# The time of each step of a plan, and of the whole call against its time
# limit, e.g. make bench-steps STEPS_ARGS="--sides=1000 --limit=60", or
# STEPS_ARGS="--landscape=irregular --sides=100,316,1000 --limit=1,2,40 --gap=1e-4 --load=1".
STEPS_ARGS ?=
bench-steps: install
	$(RSCRIPT) bench/plan-steps.R $(STEPS_ARGS)

# The gap the budget objective and the compactness penalty reach in 60 s
# and 300 s at 10^5 atoms, e.g. make bench-decisions DECISIONS_ARGS="--limits=60".
DECISIONS_ARGS ?=
bench-decisions: install
	$(RSCRIPT) bench/decisions.R $(DECISIONS_ARGS)

# Ten scenario solves on one and two workers, and replacement costs at
# 10^5 atoms for 20 chosen units with the time for all projected (about
# 5 minutes), e.g. make bench-scenarios SCENARIOS_ARGS="--importance-units=0".
SCENARIOS_ARGS ?= --importance-units=20
bench-scenarios: install
	$(RSCRIPT) bench/scenarios.R $(SCENARIOS_ARGS)

# Replacement costs of every chosen unit of a 285,156-atom landscape with
# units of 80, 2,500 and 3,600 atoms, on 2 workers (about 10 minutes), e.g.
# make bench-importance IMPORTANCE_ARGS="--units=100 --before-units=20".
IMPORTANCE_ARGS ?=
bench-importance: install
	$(RSCRIPT) bench/importance.R $(IMPORTANCE_ARGS)

# Plans with the compactness penalty at the trade-off's penalties and
# boundary_tradeoff(x) on a 285,156-atom landscape (about 10 minutes), e.g.
# make bench-tradeoff TRADEOFF_ARGS="--time-limit=30 --total=120".
TRADEOFF_ARGS ?=
bench-tradeoff: install
	$(RSCRIPT) bench/tradeoff.R $(TRADEOFF_ARGS)

# Plans on irregular landscapes of 10^4 to 10^6 atoms: gap, bound, time
# and peak memory, each run in a fresh R process, e.g.
# make bench-irregular IRREGULAR_ARGS="--cases=400x100 --gaps=0.003".
IRREGULAR_ARGS ?=
bench-irregular: install
	$(RSCRIPT) bench/irregular.R $(IRREGULAR_ARGS)

# The hard cases, each at the gap and time limit it is aimed at: few large
# units with many targets, 1,000 features (patchy and dense), 200 dense
# features on 10^6 atoms, and 10^6 to 10^7 atoms (the last two need about
# 3 and 7 GB and take up to 25 minutes), e.g.
# make bench-hard HARD_ARGS="--cases=300x1000/0.01/60".
HARD_ARGS ?= --cases=100x20/0.005/60,100x100/0.01/60,300x1000/0.01/60,316x1000d/0.01/60,1000x20/0.01/600,1000x200d/0.01/600,2000x20/0.01/120,3163x20/0.01/600
bench-hard: install
	$(RSCRIPT) bench/irregular.R $(HARD_ARGS)

# Time to a 1%, 0.1% and 0.01% gap, the figures behind the default gap,
# e.g. make bench-gaps GAPS_ARGS="--sides=100 --limit=60".
GAPS_ARGS ?=
bench-gaps: install
	$(RSCRIPT) bench/gaps.R $(GAPS_ARGS)

# A one-node Slurm cluster on this machine (Debian's slurm-wlm and munge,
# installed if missing; the daemons run as root from a temporary
# directory and are stopped by their PIDs on exit), and scenario runs,
# replacement costs and alternative plans through future.batchtools'
# Slurm backend with inst/templates/slurm.tmpl: results checked against
# the sequential ones, cancelled, killed and timed-out jobs resumed.
cluster-test: install
	sh $(DEPS) future.batchtools
	bash tools/cluster-test.sh

# The pkgdown site in docs/, from _pkgdown.yml, offline: the package is
# installed into a temporary library (not the shared one) and nothing is
# looked up on the network.
site: deps
	sh $(DEPS) pkgdown
	R="$(R)" RSCRIPT="$(RSCRIPT)" sh tools/site.sh

docs:
	sh $(DEPS) Rcpp roxygen2
	$(RSCRIPT) -e 'Rcpp::compileAttributes(".")' -e 'roxygen2::roxygenise(load_code = "source")'

# R CMD build, then R CMD check --as-cran --no-manual on the tarball in a
# temporary directory; fails on any ERROR or WARNING.
check: deps
	R="$(R)" sh tools/check.sh

# The memory-check subset (worked example, every refusal, a fuzz sample)
# under valgrind, and under gctorture(TRUE).
valgrind: install
	R="$(R)" sh tools/valgrind.sh

gctorture: install
	$(RSCRIPT) --vanilla tools/gctorture.R

# cppcheck and clang-tidy (configured in .clang-tidy) on src/.
lint: deps
	sh tools/lint.sh

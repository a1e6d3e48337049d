# The memory room read from a made-up machine: files under a temporary root
# in the places Linux keeps them.
fake_machine <- function(files) {
  root <- tempfile("machine")
  for (path in names(files)) {
    dir.create(dirname(file.path(root, path)), recursive = TRUE, showWarnings = FALSE)
    writeLines(files[[path]], file.path(root, path))
  }
  root
}

meminfo <- c("MemTotal:       24000000 kB", "MemAvailable:   20000000 kB")
v2_mounts <- "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw"
v1_mounts <- c("36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755",
               "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu",
               "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory")
limits <- function(soft) {
  c("Limit                     Soft Limit           Hard Limit           Units",
    sprintf("Max address space         %-20s unlimited            bytes", soft))
}

test_that("the tightest memory limit of the process binds, and is named", {
  cases <- list(
    list(what = "no cgroup limit: MemAvailable",
         files = list("proc/meminfo" = meminfo, "proc/self/cgroup" = "0::/user.slice",
                      "proc/self/mountinfo" = v2_mounts,
                      "sys/fs/cgroup/memory.max" = "max",
                      "sys/fs/cgroup/user.slice/memory.max" = "max"),
         room = 20000000 * 1024, limit = "the memory this machine has available"),
    # A child cgroup of version 2 limited to 1.5 GB, as systemd-run -p
    # MemoryMax makes one; the root has no memory.max at all.
    list(what = "version 2, the process's own cgroup",
         files = list("proc/meminfo" = meminfo, "proc/self/cgroup" = "0::/user.slice/run-1.scope",
                      "proc/self/mountinfo" = v2_mounts,
                      "sys/fs/cgroup/user.slice/memory.max" = "max",
                      "sys/fs/cgroup/user.slice/run-1.scope/memory.max" = "1500000000",
                      "sys/fs/cgroup/user.slice/run-1.scope/memory.current" = "200000000"),
         room = 1.3e9, limit = "the cgroup memory limit of 1.5 GB \\(memory.max of .*/run-1.scope\\)"),
    list(what = "version 2, a parent's limit",
         files = list("proc/meminfo" = meminfo, "proc/self/cgroup" = "0::/job/step/task",
                      "proc/self/mountinfo" = v2_mounts,
                      "sys/fs/cgroup/job/memory.max" = "1000000000",
                      "sys/fs/cgroup/job/memory.current" = "400000000",
                      "sys/fs/cgroup/job/step/memory.max" = "2000000000",
                      "sys/fs/cgroup/job/step/memory.current" = "300000000",
                      "sys/fs/cgroup/job/step/task/memory.max" = "max"),
         room = 6e8, limit = "memory.max of .*/sys/fs/cgroup/job\\)"),
    # Version 1 with a limit on the process's cgroup only, as this
    # project's machines have; the root's limit is 2^63 rounded to pages.
    list(what = "version 1",
         files = list("proc/meminfo" = meminfo,
                      "proc/self/cgroup" = c("8:pids:/", "4:memory:/api/abc", "1:cpu:/", "0::/"),
                      "proc/self/mountinfo" = v1_mounts,
                      "sys/fs/cgroup/memory/memory.limit_in_bytes" = "9223372036854771712",
                      "sys/fs/cgroup/memory/api/abc/memory.limit_in_bytes" = "3000000000",
                      "sys/fs/cgroup/memory/api/abc/memory.usage_in_bytes" = "1000000000"),
         room = 2e9, limit = "memory.limit_in_bytes of .*/api/abc\\)"),
    # A container sees only its own part of the hierarchy, mounted at the
    # mount point: the path is taken relative to that part.
    list(what = "a container's view of version 2",
         files = list("proc/meminfo" = meminfo, "proc/self/cgroup" = "0::/pod/ctr",
                      "proc/self/mountinfo" = "30 25 0:26 /pod /sys/fs/cgroup rw - cgroup2 cgroup2 rw",
                      "sys/fs/cgroup/memory.max" = "800000000",
                      "sys/fs/cgroup/memory.current" = "100000000",
                      "sys/fs/cgroup/ctr/memory.max" = "max"),
         room = 7e8, limit = "memory.max of .*/sys/fs/cgroup\\)"),
    list(what = "ulimit -v",
         files = list("proc/meminfo" = meminfo, "proc/self/limits" = limits("3000000000"),
                      "proc/self/status" = c("Name:\tR", "VmSize:\t  500000 kB")),
         room = 3e9 - 500000 * 1024, limit = "the address-space limit of 3 GB \\(ulimit -v\\)"),
    list(what = "ulimit -v unlimited",
         files = list("proc/meminfo" = meminfo, "proc/self/limits" = limits("unlimited"),
                      "proc/self/status" = "VmSize:\t  500000 kB"),
         room = 20000000 * 1024, limit = "the memory this machine has available"),
    list(what = "used beyond the limit: no room, not a negative one",
         files = list("proc/meminfo" = meminfo, "proc/self/cgroup" = "0::/a",
                      "proc/self/mountinfo" = v2_mounts,
                      "sys/fs/cgroup/a/memory.max" = "1000", "sys/fs/cgroup/a/memory.current" = "5000"),
         room = 0, limit = "memory.max"),
    list(what = "not Linux: nothing known",
         files = list("etc/hostname" = "mac"), room = NA_real_, limit = NA_character_)
  )
  for (case in cases) {
    root <- fake_machine(case$files)
    room <- morvane:::memory_room(root)
    expect_identical(as.vector(room), case$room, info = case$what)
    if (is.na(case$limit)) {
      expect_identical(attr(room, "limit"), NA_character_, info = case$what)
    } else {
      expect_match(attr(room, "limit"), case$limit, info = case$what)
    }
    unlink(root, recursive = TRUE)
  }
})

test_that("a mount point with a space in it is read as mountinfo escapes it", {
  mounts <- morvane:::cgroup_mounts("30 25 0:26 / /my\\040cgroups rw - cgroup2 cgroup2 rw")
  expect_identical(mounts$point, "/my cgroups")
})

test_that("the memory check names the limit that binds", {
  room <- structure(1.3e9, limit = "the cgroup memory limit of 1.5 GB (memory.max of /x)")
  expect_error(morvane:::check_memory(1e7, 999, morvane:::algorithm("sweep"), available = room),
               "but only about 1.3 GB remain under the cgroup memory limit of 1.5 GB \\(memory.max of /x\\)")
})

test_that("the sweep's plan takes the form its survey's shape gives it", {
  # Random locations (every y distinct) are swept in bands, a grid's few
  # distinct y with one tree; the form changes what the run holds.
  banded <- function(shape) {
    morvane:::native_footprint(1e6, shape[["columns"]], shape[["ranks"]])[["banded"]]
  }
  expect_identical(banded(c(columns = 1e6, ranks = 1e6)), 1)
  expect_identical(banded(c(columns = 1000, ranks = 1000)), 0)
  expect_identical(banded(NULL), 1)
  sweep <- morvane:::algorithm("sweep")
  random <- morvane:::memory_needed(1e6, 9, sweep)
  grid <- morvane:::memory_needed(1e6, 9, sweep, shape = c(columns = 1000, ranks = 1000))
  expect_lt(grid, random)
})

test_that("the memory check refuses only what does not fit, names what to reduce, or runs on fewer threads", {
  sweep <- morvane:::algorithm("sweep")
  pairs <- morvane:::algorithm("pairs")
  random <- NULL
  grid <- c(columns = 3163, ranks = 3163)
  # Each case's room is set against the estimate itself: exactly what a
  # thread count needs, or a byte less (`room`: threads = need on that
  # many threads, plus `by` bytes).
  cases <- list(
    list(algo = sweep, shape = random, n = 1e7, nperm = 19, threads = 15L, room = 15L, by = 0,
         threads_left = 15L),
    list(algo = sweep, shape = grid, n = 1e7, nperm = 19, threads = 15L, room = 15L, by = 0,
         threads_left = 15L),
    # The threads' scratch is what does not fit: the most threads that fit.
    list(algo = sweep, shape = random, n = 1e7, nperm = 19, threads = 15L, room = 15L, by = -1,
         threads_left = 14L, message = "^this run uses 14 threads instead of 15: on 15 threads the sweep needs about"),
    # Small surveys give each thread a scratch of its own.
    list(algo = sweep, shape = random, n = 5e4, nperm = 99, threads = 15L, room = 8L, by = 0,
         threads_left = 8L, message = "^this run uses 8 threads instead of 15"),
    list(algo = sweep, shape = random, n = 5e4, nperm = 99, threads = 4L,
         room = 1L, by = 0, threads_left = 1L, message = "^this run uses one thread instead of 4"),
    # On a grid making the plan takes more than the threads' run: the
    # threads cost nothing more, and all of them run where one would.
    list(algo = sweep, shape = grid, n = 1e7, nperm = 19, threads = 15L, room = 1L, by = 0,
         threads_left = 15L),
    list(algo = sweep, shape = random, n = 1e7, nperm = 19, threads = 4L, room = 1L, by = -1,
         error = "^nperm = 19 needs about .* per location\\), .*the 10,000,000 locations take most of it: test fewer of them"),
    list(algo = sweep, shape = grid, n = 1e7, nperm = 19, threads = 1L, room = 1L, by = -1,
         error = "the 10,000,000 locations take most of it"),
    list(algo = sweep, shape = random, n = 70, nperm = 1e9, threads = 1L, room = 1L, by = -1,
         error = "needs about 96 GB .*: run fewer permutations"),
    # The pair loop on threads holds a round's weights and sums.
    list(algo = pairs, shape = NULL, n = 3000, nperm = 999, threads = 8L, room = 8L, by = 0,
         threads_left = 8L),
    list(algo = pairs, shape = NULL, n = 3000, nperm = 999, threads = 8L, room = 1L, by = 0,
         threads_left = 1L, message = "^this run uses one thread instead of 8: on 8 threads the pair loop needs about"),
    list(algo = pairs, shape = NULL, n = 1000, nperm = 1e6, threads = 8L, room = 1L, by = -1,
         error = "needs about 1[0-9]{2} MB .*: run fewer permutations"),
    list(algo = pairs, shape = NULL, n = 1e5, nperm = 99, threads = 1L, room = 1L, by = -1,
         error = "the 100,000 locations take most of it")
  )
  saved <- options(morvane.thread_draws = NULL)
  on.exit(options(saved), add = TRUE)
  for (draws in c(TRUE, FALSE)) {
    options(morvane.thread_draws = draws)
    for (case in cases) {
      label <- paste(case$algo$name, case$n, case$nperm, case$threads, case$room, case$by,
                     if (is.null(case$shape)) "random" else "grid", draws)
      available <- morvane:::memory_needed(case$n, case$nperm, case$algo, case$room,
                                           case$shape) + case$by
      check <- function() {
        morvane:::check_memory(case$n, case$nperm, case$algo, available = available,
                               threads = case$threads, shape = case$shape)
      }
      if (!is.null(case$error)) {
        expect_error(check(), case$error, label = label)
      } else if (!is.null(case$message)) {
        expect_message(left <- check(), case$message, label = label)
        expect_identical(left, case$threads_left, label = label)
      } else {
        expect_silent(left <- check())
        expect_identical(left, case$threads_left, label = label)
      }
    }
  }
})

test_that("memory the system refuses anyway gives an R error naming the size and the advice", {
  # An address space too small for the sweep's plan (ulimit -v), in a
  # session of its own; the plan is asked for directly, past the check,
  # which would refuse the run first.
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("bash") == "", "no bash")
  script <- tempfile(fileext = ".R")
  writeLines(c("set.seed(1); x <- runif(3e6); y <- runif(3e6)",
               "r <- tryCatch(morvane:::sweep_plan(x, y), error = conditionMessage)",
               "cat(if (is.character(r)) r else 'no error', '\\n')"), script)
  on.exit(unlink(script), add = TRUE)
  command <- sprintf("ulimit -v 400000 && R_LIBS=%s %s --vanilla %s",
                     shQuote(paste(.libPaths(), collapse = ":")),
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  out <- suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE,
                                  stderr = TRUE))
  expect_match(paste(out, collapse = "\n"),
               "sweep_plan: could not obtain memory: it needs about [0-9]+ MB besides what R holds; test fewer locations")
})

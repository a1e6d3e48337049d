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

test_that("the memory check names what to reduce, or runs on one thread", {
  # The pair loop's threads hold about 100 MB in all (a round's sums and
  # weights), on more than one thread or on a survey too slow for morvane_.
  cases <- list(
    list(algo = "sweep", n = 70, nperm = 1e9, threads = 1L, available = 1e6,
         error = "run fewer permutations"),
    list(algo = "sweep", n = 1e7, nperm = 19, threads = 4L, available = 1e6,
         error = "the 10,000,000 locations take most of it: test fewer of them"),
    # The sweep's own bytes a location: at the pair loop's, 1.4 GB would fit.
    list(algo = "sweep", n = 1e7, nperm = 19, threads = 1L, available = 2e9,
         error = "^nperm = 19 needs about 3.4 GB of memory"),
    list(algo = "pairs", n = 1000, nperm = 999, threads = 8L, available = 1e9,
         threads_left = 8L),
    list(algo = "pairs", n = 1000, nperm = 999, threads = 8L, available = 50e6,
         threads_left = 1L,
         message = "^this run uses one thread instead of 8: on 8 threads the pair loop needs about 100 MB of memory \\(100 MB of it for the threads\\), but this machine has about 50 MB available"),
    list(algo = "pairs", n = 1000, nperm = 1e6, threads = 8L, available = 60e6,
         error = "needs about 96 MB .*: run fewer permutations"),
    list(algo = "pairs", n = 1e5, nperm = 99, threads = 1L, available = 50e6,
         error = "needs about 110 MB .* and 100 MB for the threads' round\\), .*the 100,000 locations take most of it")
  )
  for (case in cases) {
    label <- paste(case$algo, case$n, case$nperm, case$threads, case$available)
    check <- function() {
      morvane:::check_memory(case$n, case$nperm, morvane:::algorithm(case$algo),
                             available = case$available, threads = case$threads)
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
})

# The memory this R process may still take, from what Linux tells it: the
# kernel's estimate of the memory available without swapping (MemAvailable),
# the room left under the memory limit of every cgroup the process is in, up
# to the hierarchy's root (version 2 and version 1; a limit set on a parent,
# as systemd-run, Slurm's task/cgroup or a container set them, binds the
# children too), and the room left in the address space (ulimit -v,
# RLIMIT_AS). Each is read from /proc and the cgroup file systems; `root`
# prefixes every path, so the tests can hand in a made-up machine.
#
# memory_room() returns the smallest room in bytes, NA where nothing can be
# known (not Linux), with attribute "limit" saying in words which limit it
# is, for a message that tells the user what binds.
memory_room <- function(root = "") {
  rooms <- c(memory_available(root), cgroup_rooms(root), address_space_room(root))
  rooms <- rooms[!is.na(rooms)]
  if (length(rooms) == 0L) return(structure(NA_real_, limit = NA_character_))
  tightest <- which.min(rooms)
  structure(max(unname(rooms[[tightest]]), 0), limit = names(rooms)[[tightest]])
}

# MemAvailable of /proc/meminfo, named for a message; NA when absent.
memory_available <- function(root) {
  kib <- meminfo_kib(read_lines_quietly(paste0(root, "/proc/meminfo")), "MemAvailable")
  stats::setNames(kib * 1024, machine_memory)
}
machine_memory <- "the memory this machine has available"

# The value of one "Name:   123 kB" line of /proc/meminfo or /proc/self/status,
# in kB (the kernel's kB are 1024 bytes), or NA.
meminfo_kib <- function(lines, name) {
  line <- grep(paste0("^", name, ":"), lines, value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  suppressWarnings(as.double(sub("^[^:]*:[[:space:]]*([0-9]+).*$", "\\1", line)))
}

# The room under each cgroup memory limit of this process, named by the
# limit and the cgroup holding it, or nothing where no limit is set.
cgroup_rooms <- function(root) {
  membership <- read_lines_quietly(paste0(root, "/proc/self/cgroup"))
  mounts <- cgroup_mounts(read_lines_quietly(paste0(root, "/proc/self/mountinfo")))
  rooms <- numeric(0)
  for (version in c("2", "1")) {
    path <- cgroup_path(membership, version)
    mount <- mounts[mounts$version == version, , drop = FALSE]
    if (is.na(path) || nrow(mount) == 0L) next
    for (dir in cgroup_ancestors(path, mount$root[[1L]], mount$point[[1L]])) {
      rooms <- c(rooms, cgroup_limit_room(paste0(root, dir), version))
    }
  }
  rooms
}

# Where the memory controller's hierarchies are mounted, from the lines of
# /proc/self/mountinfo: a data frame of version ("2" for the unified
# hierarchy, "1" for a version 1 hierarchy with the memory controller),
# the mount point and the hierarchy's path that is mounted there (not "/"
# in a container that sees only its own part).
cgroup_mounts <- function(lines) {
  none <- data.frame(version = character(0), point = character(0), root = character(0))
  if (length(lines) == 0L) return(none)
  halves <- strsplit(lines, " - ", fixed = TRUE)
  keep <- lengths(halves) == 2L
  before <- strsplit(vapply(halves[keep], `[[`, "", 1L), " ", fixed = TRUE)
  after <- strsplit(vapply(halves[keep], `[[`, "", 2L), " ", fixed = TRUE)
  type <- vapply(after, `[[`, "", 1L)
  options <- vapply(after, function(f) if (length(f) >= 3L) f[[3L]] else "", "")
  memory_v1 <- type == "cgroup" & grepl("(^|,)memory(,|$)", options)
  version <- ifelse(type == "cgroup2", "2", ifelse(memory_v1, "1", NA_character_))
  found <- !is.na(version) & lengths(before) >= 5L
  if (!any(found)) return(none)
  data.frame(version = version[found],
             point = unescape_mount(vapply(before[found], `[[`, "", 5L)),
             root = unescape_mount(vapply(before[found], `[[`, "", 4L)))
}

# mountinfo writes a space in a path as \040 (and a tab, newline, backslash
# likewise in octal).
unescape_mount <- function(path) {
  codes <- c("040" = " ", "011" = "\t", "012" = "\n", "134" = "\\")
  for (code in names(codes)) {
    path <- gsub(paste0("\\", code), codes[[code]], path, fixed = TRUE)
  }
  path
}

# The process's cgroup in one hierarchy, from the lines of /proc/self/cgroup
# ("0::/path" for version 2, "N:memory:/path" or "N:cpu,memory:/path" for
# the version 1 memory controller), or NA.
cgroup_path <- function(lines, version) {
  fields <- regmatches(lines, regexec("^([0-9]+):([^:]*):(.*)$", lines))
  for (f in fields) {
    if (length(f) != 4L) next
    controllers <- strsplit(f[[3L]], ",", fixed = TRUE)[[1L]]
    if (version == "2" && f[[2L]] == "0" && f[[3L]] == "") return(f[[4L]])
    if (version == "1" && "memory" %in% controllers) return(f[[4L]])
  }
  NA_character_
}

# The folders of a cgroup and of each of its ancestors that the mount shows,
# from the cgroup itself up to the mount point: the cgroup's path is taken
# relative to the part of the hierarchy mounted there.
cgroup_ancestors <- function(path, mount_root, mount_point) {
  if (mount_root != "/" && startsWith(path, mount_root)) {
    path <- substring(path, nchar(mount_root) + 1L)
  }
  parts <- strsplit(path, "/", fixed = TRUE)[[1L]]
  parts <- parts[nzchar(parts)]
  dirs <- mount_point
  for (k in seq_along(parts)) {
    dirs <- c(paste(c(mount_point, parts[seq_len(k)]), collapse = "/"), dirs)
  }
  dirs
}

# The room under one cgroup folder's memory limit, named, or nothing when it
# sets none (version 2 writes "max", version 1 a number near 2^63).
cgroup_limit_room <- function(dir, version) {
  files <- if (version == "2") c("memory.max", "memory.current") else
    c("memory.limit_in_bytes", "memory.usage_in_bytes")
  limit <- suppressWarnings(as.double(read_lines_quietly(file.path(dir, files[[1L]]))[1L]))
  used <- suppressWarnings(as.double(read_lines_quietly(file.path(dir, files[[2L]]))[1L]))
  if (!isTRUE(limit < 2^60)) return(numeric(0))
  if (is.na(used)) used <- 0
  stats::setNames(limit - used, paste0("the cgroup memory limit of ", format_bytes(limit),
                                       " (", files[[1L]], " of ", dir, ")"))
}

# The room left in the address space under the soft RLIMIT_AS (ulimit -v),
# from /proc/self/limits and the process's present size (VmSize of
# /proc/self/status); nothing when it is unlimited.
address_space_room <- function(root) {
  lines <- read_lines_quietly(paste0(root, "/proc/self/limits"))
  line <- grep("^Max address space", lines, value = TRUE)
  if (length(line) != 1L) return(numeric(0))
  soft <- strsplit(trimws(sub("^Max address space", "", line)), "[[:space:]]+")[[1L]][[1L]]
  limit <- suppressWarnings(as.double(soft))
  if (is.na(limit)) return(numeric(0))  # "unlimited"
  size <- meminfo_kib(read_lines_quietly(paste0(root, "/proc/self/status")), "VmSize")
  if (is.na(size)) size <- 0
  stats::setNames(limit - size * 1024,
                  paste0("the address-space limit of ", format_bytes(limit), " (ulimit -v)"))
}

# The lines of a file, none when it cannot be read. A handler that left on
# file()'s warning would leave its connection open.
read_lines_quietly <- function(path) {
  if (!file.exists(path)) return(character(0))
  tryCatch(suppressWarnings(readLines(path, warn = FALSE)),
           error = function(e) character(0))
}

# The R layer's files call only downwards, and its functions stay short.
#
#   Rscript tools/check-r-calls.R [R_DIR, default R]
#
# Parses every file of R_DIR (no code is run) and finds, for each top-level
# definition (a function or a value such as `schedule`), the top-level
# definitions of other files it names: the globals codetools finds in it,
# and every name in the position of a function in a call (R looks a called
# name up past local values that are not functions, so a parameter named
# like a function still calls it). A file uses another when one of its
# definitions names one of the other's. S3 methods are not followed from
# their generic: a kind's file (sf.R) defines methods of the generics of
# input.R and so uses input.R, never the reverse. Calls made by name
# through do.call("name") or asNamespace("morvane")$name are not seen.
#
# Fails, naming each loop of files with the calls that close it, when the
# graph of files has a cycle, and naming each function longer than
# max_lines lines (from its `name <- function` line to its closing brace).
# Prints the files in an order in which each uses only files before it.
max_lines <- 60L

if (!requireNamespace("codetools", quietly = TRUE)) {
  cat("check-r-calls: needs codetools, one of R's recommended packages",
      "(Debian: r-recommended)\n")
  quit(status = 1L)
}

args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) >= 1L) args[[1L]] else "R"
files <- sort(list.files(dir, pattern = "[.][Rr]$", full.names = TRUE))
if (length(files) == 0L) {
  cat("check-r-calls: no R files in", dir, "\n")
  quit(status = 1L)
}

# Every name in the position of a called function in `expr`.
called_names <- function(expr) {
  found <- character()
  walk <- function(e) {
    if (is.call(e)) {
      if (is.name(e[[1L]])) found <<- c(found, as.character(e[[1L]]))
      for (part in as.list(e)) if (!missing(part)) walk(part)
    } else if (is.pairlist(e) || is.list(e)) {
      for (part in as.list(e)) if (!missing(part)) walk(part)
    }
  }
  walk(expr)
  unique(found)
}

# The names an expression takes from outside itself.
used_names <- function(value, expr) {
  globals <- if (is.function(value)) {
    codetools::findGlobals(value)
  } else {
    all.names(expr)
  }
  unique(c(globals, called_names(expr)))
}

# The top-level definitions of one file: name, file, the names each uses,
# the lines of each function.
definitions <- function(path) {
  exprs <- parse(path, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  out <- list()
  for (k in seq_along(exprs)) {
    e <- exprs[[k]]
    if (!is.call(e) || !is.name(e[[1L]]) ||
        !as.character(e[[1L]]) %in% c("<-", "=")) next
    if (!is.name(e[[2L]])) next
    name <- as.character(e[[2L]])
    rhs <- e[[3L]]
    value <- tryCatch(eval(rhs, baseenv()), error = function(err) NULL)
    is_fun <- is.call(rhs) && identical(rhs[[1L]], as.name("function"))
    if (is_fun) value <- eval(rhs, baseenv())
    lines <- if (is_fun) refs[[k]][3L] - refs[[k]][1L] + 1L else NA_integer_
    out[[length(out) + 1L]] <- list(
      name = name, file = basename(path), line = refs[[k]][1L],
      lines = lines, uses = used_names(if (is_fun) value, rhs))
  }
  out
}

defs <- unlist(lapply(files, definitions), recursive = FALSE)
home <- stats::setNames(vapply(defs, `[[`, "", "file"),
                        vapply(defs, `[[`, "", "name"))
home <- home[!duplicated(names(home))]
file_names <- basename(files)

# The calls from each file into each other file: edges[[from]][[to]] holds
# "caller -> callee" strings.
edges <- stats::setNames(lapply(file_names, function(f) list()), file_names)
for (d in defs) {
  targets <- intersect(d$uses, names(home))
  for (t in targets) {
    to <- home[[t]]
    if (to == d$file) next
    edges[[d$file]][[to]] <- c(edges[[d$file]][[to]],
                               paste0(d$name, " -> ", t))
  }
}

# Strongly connected components (Tarjan): every component of more than
# one file is a loop.
tarjan <- function(nodes, succ) {
  index <- integer(); low <- integer(); on <- logical()
  stack <- character(); counter <- 0L; comps <- list()
  visit <- function(v) {
    counter <<- counter + 1L
    index[v] <<- counter; low[v] <<- counter
    stack <<- c(stack, v); on[v] <<- TRUE
    for (w in succ(v)) {
      if (is.na(index[w])) {
        visit(w)
        low[v] <<- min(low[v], low[w])
      } else if (isTRUE(on[w])) {
        low[v] <<- min(low[v], index[w])
      }
    }
    if (low[v] == index[v]) {
      comp <- character()
      repeat {
        w <- stack[length(stack)]
        stack <<- stack[-length(stack)]
        on[w] <<- FALSE
        comp <- c(comp, w)
        if (w == v) break
      }
      comps[[length(comps) + 1L]] <<- comp
    }
  }
  index[nodes] <- NA_integer_
  for (v in nodes) if (is.na(index[v])) visit(v)
  comps
}

succ <- function(f) names(edges[[f]])
comps <- tarjan(file_names, succ)
loops <- Filter(function(comp) length(comp) > 1L, comps)
failed <- FALSE
for (comp in loops) {
  failed <- TRUE
  cat("check-r-calls: a loop of", length(comp), "files:",
      paste(sort(comp), collapse = ", "), "\n")
  for (from in sort(comp)) {
    for (to in intersect(names(edges[[from]]), comp)) {
      cat(sprintf("  %s -> %s: %s\n", from, to,
                  paste(edges[[from]][[to]], collapse = ", ")))
    }
  }
}

long <- Filter(function(d) isTRUE(d$lines > max_lines), defs)
for (d in long) {
  failed <- TRUE
  cat(sprintf("check-r-calls: %s (%s:%d) is %d lines long, over %d\n",
              d$name, d$file, d$line, d$lines, max_lines))
}

if (failed) quit(status = 1L)
# Tarjan's components come out callees first: an order of the layers.
cat("check-r-calls: no loop among", length(file_names), "files; no",
    "function over", max_lines, "lines; files from the bottom up:\n ",
    paste(unlist(comps), collapse = " "), "\n")

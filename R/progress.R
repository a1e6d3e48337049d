# Progress of a run: a text bar, or progressr when the user chose its
# handlers, with the time left.

# Progress of a run, shown only when `progress` is TRUE and only once the run
# is expected to take more than two more seconds, with the time it is
# expected to take still. update(done, left) reports the permutations done so
# far and the seconds expected to remain; without `left`, these come from
# the rate since the bar was made. done() is the count last reported, shown()
# whether the bar is on screen. close() may be called more than once.
#
# Through progressr when the user has chosen how progressr reports (global
# handlers on, or handlers() set): the time left goes in each update's
# message, which handlers such as "cli" and "progress" show. Otherwise a
# text bar in the style of txtProgressBar(style = 3), with the time left
# after it: progressr's default handler, a txtProgressBar, shows no messages.
progress_bar <- function(progress, nperm) {
  if (progress && progressr_chosen()) {
    progressr_bar(nperm)
  } else {
    text_bar(progress, nperm)
  }
}

elapsed <- function() proc.time()[["elapsed"]]

progressr_chosen <- function() {
  requireNamespace("progressr", quietly = TRUE) &&
    (isTRUE(progressr::handlers(global = NA)) ||
       !is.null(getOption("progressr.handlers")))
}

# The seconds left: as given, or from the rate since `since` (`now` on the
# same clock).
seconds_left <- function(left, done, nperm, since, now) {
  if (!is.na(left)) return(max(left, 0))
  if (done <= 0) return(NA_real_)
  (now - since) / done * (nperm - done)
}

time_left_text <- function(left) {
  if (is.na(left)) "" else if (left < 1) "finishing" else
    paste("about", format_duration(left), "left")
}

# `clock` gives the seconds on which the rate is measured.
text_bar <- function(progress, nperm, file = stdout(), clock = elapsed) {
  since <- clock()
  done_so_far <- 0
  shown <- FALSE
  closed <- FALSE
  draw <- function(done, left) {
    text <- time_left_text(left)
    width <- max(10L, getOption("width") - 30L)
    filled <- floor(width * done / nperm)
    cat(sprintf("\r  |%s%s| %3d%% %-22s", strrep("=", filled),
                strrep(" ", width - filled), floor(100 * done / nperm), text),
        file = file)
    utils::flush.console()
  }
  list(
    update = function(done, left = NA_real_) {
      done_so_far <<- done
      left <- seconds_left(left, done, nperm, since, clock())
      if (progress && !shown && !closed && isTRUE(left > 2)) shown <<- TRUE
      if (shown && !closed) draw(done, if (done >= nperm) NA_real_ else left)
    },
    done = function() done_so_far,
    shown = function() shown && !closed,
    close = function() {
      if (shown && !closed) cat("\n", file = file)
      closed <<- TRUE
    }
  )
}

# A progressr progressor signals how many permutations each update adds; it
# finishes by itself at nperm, and close() finishes a run that stopped early.
progressr_bar <- function(nperm, clock = elapsed) {
  p <- NULL
  since <- clock()
  done_so_far <- 0
  shown <- 0
  closed <- FALSE
  list(
    update = function(done, left = NA_real_) {
      done_so_far <<- done
      left <- seconds_left(left, done, nperm, since, clock())
      if (is.null(p) && !closed && isTRUE(left > 2)) {
        p <<- progressr::progressor(steps = nperm, on_exit = FALSE,
                                    enable = TRUE)
      }
      if (!is.null(p) && !closed && (done > shown || done < nperm)) {
        p(amount = max(done - shown, 0),
          message = if (done < nperm) time_left_text(left) else "")
        shown <<- max(shown, done)
      }
    },
    done = function() done_so_far,
    shown = function() !is.null(p) && !closed,
    close = function() {
      if (!is.null(p) && !closed && shown < nperm) p(type = "finish")
      closed <<- TRUE
    }
  )
}

# progressr shows progress only to handlers that are listening: the user's
# global ones (progressr::handlers(global = TRUE)) or a with_progress()
# around the call. When the user asked for progress and chose handlers but
# did not make them global, the run listens itself, with those handlers.
with_progress_shown <- function(progress, expr) {
  if (progress && progressr_chosen() &&
      !isTRUE(progressr::handlers(global = NA))) {
    progressr::with_progress(expr, enable = TRUE)
  } else {
    expr
  }
}

# Runs job(tick), where tick() marks one pair done, under one progress bar
# when `progress` is TRUE: the bar of a single test (progress_bar(), through
# progressr when the user chose its handlers, else a text bar), shown once
# the job is expected to take more than two more seconds, with the time left
# estimated from the pairs done so far.
with_job_progress <- function(progress, steps, job,
                                bar = progress_bar(progress, steps)) {
  if (!progress) return(job(function() NULL))
  with_progress_shown(progress, {
    on.exit(bar$close())
    done <- 0L
    job(function() {
      done <<- done + 1L
      bar$update(done)
    })
  })
}

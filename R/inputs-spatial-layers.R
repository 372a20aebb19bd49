# The rasters of spatial_multiscale_inputs() read into amounts: files
# given by their paths, categorical layers made one feature per class, and
# missing amounts refused with what to do about them.

# A raster given as the path of a file (or several, one raster of their
# layers), read; any other value as it is. A file that terra cannot read
# is refused naming the argument and the file by its own name: terra's
# message gives the whole path, often a temporary one the planner never
# saw.
raster_argument <- function(value, name) {
  if (!is.character(value)) {
    return(value)
  }
  if (length(value) == 0L || anyNA(value)) {
    input_error(name, " must be a terra SpatRaster or the path of a raster ",
                "file (got ", if (length(value) == 0L) "character(0)" else
                  "NA", ").")
  }
  absent <- value[!file.exists(value)]
  if (length(absent) > 0L) {
    input_error(name, " must be a raster or the path of a raster file: \"",
                absent[1L], "\" does not exist.")
  }
  layers <- lapply(value, function(path) {
    tryCatch(suppressWarnings(terra::rast(path)), error = function(e) {
      input_error(name, " must be a raster file that terra can read: \"",
                  basename(path), "\" is not one (its format is not a ",
                  "raster format GDAL knows, such as GeoTIFF).")
    })
  })
  for (k in seq_along(layers)[-1L]) {
    check_same_grid(layers[[k]], layers[[1L]],
                    sprintf("%s file \"%s\"", name, basename(value[k])),
                    sprintf("file \"%s\"", basename(value[1L])))
  }
  if (length(layers) == 1L) layers[[1L]] else do.call(c, unname(layers))
}

# The amounts of the features on the atoms (atoms x features), each
# feature's amount on every cell (`totals_all_cells`), the layer each
# feature comes from (`layers`) and whether that layer is NA on every cell
# (`na_everywhere`). A numeric layer is one feature; a categorical layer
# (a land cover map, say) is one feature per class found on it, named by
# the class and holding 1 on its cells: summing its class codes would
# make numbers of names.
feature_amounts <- function(features, atom_cells) {
  values <- terra::values(features, mat = TRUE)
  layer_names <- names(features)
  categorical <- terra::is.factor(features)
  if (!any(categorical)) {
    amounts <- values[atom_cells, , drop = FALSE]
    colnames(amounts) <- layer_names
    return(list(amounts = amounts,
                totals_all_cells = unname(colSums(values, na.rm = TRUE)),
                layers = layer_names,
                na_everywhere = colSums(!is.na(values)) == 0))
  }
  classes <- terra::levels(features)
  parts <- lapply(seq_len(ncol(values)), function(j) {
    if (!categorical[j]) {
      return(list(amounts = values[atom_cells, j, drop = FALSE],
                  totals = sum(values[, j], na.rm = TRUE),
                  names = layer_names[j]))
    }
    table <- classes[[j]]
    count <- tabulate(match(values[, j], table[[1L]]), nrow(table))
    found <- which(count > 0L)
    # NA stays NA (no data), so that na_amounts decides what it means.
    list(amounts = outer(values[atom_cells, j], table[[1L]][found], "==") + 0,
         totals = as.numeric(count[found]),
         names = as.character(table[[2L]][found]))
  })
  widths <- vapply(parts, function(p) length(p$names), integer(1))
  amounts <- do.call(cbind, lapply(parts, `[[`, "amounts"))
  feature_names <- unlist(lapply(parts, `[[`, "names"))
  colnames(amounts) <- feature_names
  repeated <- anyDuplicated(feature_names)
  if (repeated > 0L) {
    input_error("features must give distinct feature names, and each class ",
                "of a categorical layer is a feature named by its class: \"",
                feature_names[repeated], "\" is repeated; rename the layers ",
                "(names(features) <- ...) or the classes (levels(), ",
                "terra::set.cats()).")
  }
  layers <- rep(layer_names, widths)
  list(amounts = amounts,
       totals_all_cells = unlist(lapply(parts, `[[`, "totals")),
       layers = layers,
       na_everywhere = rep(colSums(!is.na(values)) == 0, widths))
}

# Refuses NA amounts on atoms (na_amounts = "error"): a layer NA on every
# cell or on every atom is named as such (it is the wrong layer, or not on
# the cost's area), before the first NA amount of any other.
refuse_missing_amounts <- function(amounts, missing_amount, read,
                                   atom_cells) {
  per_feature <- tabulate(missing_amount[, 2L], ncol(amounts))
  empty <- which(per_feature == nrow(amounts))
  if (length(empty) > 0L) {
    k <- empty[1L]
    if (read$na_everywhere[k]) {
      input_error("features layer \"", read$layers[k], "\" is all NA (on ",
                  "every cell): it holds no amount; check that it is the ",
                  "layer meant, or leave it out.")
    }
    input_error("features layer \"", read$layers[k], "\" is NA on every ",
                "atom (every cell where cost is not NA): check that it ",
                "covers the area of cost, or pass na_amounts = \"zero\" to ",
                "count NA amounts as 0.")
  }
  first <- missing_amount[1L, ]
  input_error("features layer \"", read$layers[first[[2L]]],
              "\" is NA at atom ", first[[1L]], " (cell ",
              atom_cells[first[[1L]]], "), where cost is not NA: fill ",
              "it, or pass na_amounts = \"zero\" to count NA amounts ",
              "as 0.")
}

# Maps of the app, drawn with leaflet on a blank background: no tile layer
# is fetched, so they work offline. Rasters are drawn as images, polygons
# in longitude and latitude.

# Colours and line styles safe for red-green colour blindness: blues,
# oranges, greys and the viridis ramp, and the scales' outlines told apart
# by their dashes as well as their colours.
app_scale_colours <- c("#0b3d91", "#D55E00", "#000000", "#CC79A7",
                       "#009E73", "#E69F00")
app_scale_dashes <- c("", "8 5", "2 4", "12 4 2 4", "4 4", "1 6")
app_scale_style <- function(k) {
  k <- (k - 1L) %% length(app_scale_colours) + 1L
  list(colour = app_scale_colours[k], dash = app_scale_dashes[k])
}
app_covered_colour <- "#56B4E9"
app_locked_in_colour <- "#F0E442"
app_locked_out_colour <- "#882255"
app_viridis <- c("#440154", "#414487", "#2A788E", "#22A884", "#7AD151",
                 "#FDE725")
app_cost_palette <- c("#f7f7f7", "#bdbdbd", "#737373", "#252525")

# Legends and the layers control sit in the map's right-hand margin, a
# share of the atoms' width: the atoms are framed left of it, so that no
# legend covers them.
app_legend_margin <- 0.8

# The compare panel's map is the narrowest (five columns of twelve): on a
# laptop's screen its two legends take nearly half its width.
app_narrow_legend_margin <- 1.25

# A map framed on the atom grid, left of the legends (a `margin` of the
# atoms' width), with the atom costs as its first layer.
app_base_map <- function(x, margin = app_legend_margin) {
  grid <- atom_grid(x)
  frame <- terra::ext(terra::project(terra::as.polygons(terra::ext(grid),
                                                        crs = terra::crs(grid)),
                                     "EPSG:4326"))
  cost <- map_atom_values(x, x$atom_costs, "cost")
  map <- leaflet::leaflet(options = leaflet::leafletOptions(
    zoomSnap = 0.25, attributionControl = FALSE))
  # The frame is widened to the right by most of its width, where the
  # legends go: the atoms keep clear of them at any size of the window.
  bounds <- as.numeric(as.vector(frame))
  right <- bounds[2L] + margin * (bounds[2L] - bounds[1L])
  map <- leaflet::fitBounds(map, bounds[1L], bounds[3L], right, bounds[4L])
  app_add_raster(map, cost, "cost", app_cost_palette,
                 legend = paste0("atom cost (", app_cost_unit(x), ")"),
                 position = "bottomright", opacity = 0.7)
}

# A legend of swatches, in the page's HTML: each entry a `label` with a
# `fill` colour (or none), an outline `colour` and its `dash`.
app_add_legend <- function(map, entries, title, position = "bottomright") {
  swatch <- function(e) {
    sprintf(paste0(
      "<svg width='26' height='14'><rect x='2' y='2' width='22' height='10' ",
      "fill='%s' fill-opacity='%s' stroke='%s' stroke-width='%s' ",
      "stroke-dasharray='%s'/></svg>"),
      if (is.null(e$fill)) "none" else e$fill,
      if (is.null(e$opacity)) 0.6 else e$opacity,
      if (is.null(e$colour)) "none" else e$colour,
      if (is.null(e$weight)) 2 else e$weight,
      if (is.null(e$dash)) "" else e$dash)
  }
  rows <- vapply(entries, function(e) {
    paste0("<div>", swatch(e), app_escaped(e$label), "</div>")
  }, character(1))
  html <- paste0("<div><strong>", app_escaped(title),
                 "</strong>", paste(rows, collapse = ""), "</div>")
  leaflet::addControl(map, shiny::HTML(html), position = position,
                      className = "quorvel-legend")
}

app_escaped <- function(text) {
  text <- gsub("&", "&amp;", text, fixed = TRUE)
  text <- gsub("<", "&lt;", text, fixed = TRUE)
  gsub(">", "&gt;", text, fixed = TRUE)
}

# Whole-number counts on the atoms (0 left clear), each count a class of
# its own in the legend.
app_add_counts <- function(map, x, counts, most, group, legend) {
  levels <- seq_len(max(1L, most))
  shown <- ifelse(counts > 0, counts, NA_integer_)
  if (all(is.na(shown))) return(map)
  colours <- grDevices::colorRampPalette(app_viridis)(max(2L,
                                                          length(levels)))
  colours <- colours[seq_along(levels)]
  r <- map_atom_values(x, shown, group)
  pal <- leaflet::colorFactor(colours, levels = levels,
                              na.color = "transparent")
  map <- leaflet::addRasterImage(map, r, colors = pal, opacity = 0.85,
                                 group = group, project = TRUE,
                                 method = "ngb")
  leaflet::addLegend(map, "bottomright", colors = colours,
                     labels = as.character(levels), title = legend,
                     group = group, opacity = 0.9)
}

# A raster layer coloured along a palette, with its legend. Cells are
# atoms: they are drawn as they are (nearest neighbour), never blended.
app_add_raster <- function(map, r, group, palette, legend = NULL,
                           position = "bottomright", opacity = 0.85,
                           format = leaflet::labelFormat()) {
  values <- terra::values(r, mat = FALSE)
  values <- values[!is.na(values)]
  if (length(values) == 0L) return(map)
  # The image is drawn from single-precision values: the scale is a
  # little wider than the values, so that none falls outside it.
  domain <- as.numeric(range(values))
  domain <- domain + c(-1, 1) * max(1e-6 * diff(domain), 1e-6 * abs(domain),
                                    if (diff(domain) == 0) 0.5 else 0)
  colours <- if (is.function(palette)) palette else
    leaflet::colorNumeric(palette, domain, na.color = "transparent")
  map <- leaflet::addRasterImage(map, r, colors = colours, opacity = opacity,
                                 group = group, project = TRUE,
                                 method = "ngb")
  if (!is.null(legend)) {
    map <- leaflet::addLegend(map, position, pal = colours,
                              values = domain, title = legend,
                              group = group, opacity = 0.9,
                              labFormat = format)
  }
  map
}

# The classes of a categorical raster on the atom grid (as
# map_replacement_costs(as = "classes") makes it): the class of each atom,
# and the label and colour of each class.
app_raster_classes <- function(x, r) {
  labels <- terra::levels(r)[[1L]]$class
  table <- terra::coltab(r)[[1L]]
  table <- table[match(seq_along(labels), table$value), ]
  list(classes = terra::values(r, mat = FALSE)[x$atom_cells],
       labels = labels,
       colours = grDevices::rgb(table$red, table$green, table$blue,
                                maxColorValue = 255))
}

# Atoms in the classes the package's own maps draw them in (`r` as
# map_replacement_costs(as = "classes") gives it), with the same labels
# and colours in the legend: a value the plots show as "may be 0" is shown
# so here too. The first class (atoms of no chosen unit) is left clear,
# over the cost.
app_add_classes <- function(map, x, r, group) {
  classes <- app_raster_classes(x, r)
  shown <- classes$classes
  shown[shown == 1L] <- NA_integer_
  present <- sort(unique(shown[!is.na(shown)]))
  if (length(present) == 0L) return(map)
  r <- map_atom_values(x, shown, group)
  colours <- leaflet::colorFactor(classes$colours[present], levels = present,
                                  na.color = "transparent")
  map <- leaflet::addRasterImage(map, r, colors = colours, opacity = 0.85,
                                 group = group, project = TRUE,
                                 method = "ngb")
  leaflet::addLegend(map, "bottomright", colors = classes$colours[present],
                     labels = classes$labels[present], title = group,
                     group = group, opacity = 0.9)
}

# Polygons (a SpatVector) in longitude and latitude, for leaflet.
app_lonlat <- function(v) {
  sf::st_as_sf(terra::project(v, "EPSG:4326"))
}

# The planning units `units` as outlines of `colour`, dashed as `dash`.
app_add_units <- function(map, x, units, group, colour, fill = 0,
                          weight = 1.5, label = NULL, dash = NULL,
                          fill_colour = colour) {
  if (length(units) == 0L) return(map)
  shapes <- app_lonlat(unit_polygons(x, units))
  leaflet::addPolygons(map, data = shapes, color = colour, weight = weight,
                       opacity = 0.9, fill = fill > 0, fillColor = fill_colour,
                       fillOpacity = fill, group = group,
                       dashArray = if (!is.null(dash) && nzchar(dash)) dash,
                       layerId = paste0(group, "-", shapes$unit),
                       label = if (is.null(label)) {
                         paste0("unit ", shapes$unit, " (", shapes$scale, ")")
                       } else {
                         label[match(shapes$unit, units)]
                       })
}

# A plan on the map: the atoms it covers, its chosen units outlined by
# scale, and the units the planner locked, every layer in the legend, in
# a `margin` right of the atoms (see app_base_map()).
app_plan_map <- function(x, plan, margin = app_legend_margin) {
  map <- app_base_map(x, margin)
  groups <- "cost"
  legend <- list()
  if (!is.null(plan) && length(plan$selected_units) > 0L) {
    covered <- map_covered_atoms(plan)
    covered <- terra::classify(covered, cbind(0, NA))
    map <- app_add_raster(map, covered, "covered atoms",
                          leaflet::colorNumeric(app_covered_colour, c(0, 1),
                                                na.color = "transparent"),
                          opacity = 0.6)
    groups <- c(groups, "covered atoms")
    legend <- list(list(label = "covered atoms", fill = app_covered_colour,
                        colour = NULL))
    unit_scale <- unit_scales(x)
    scales <- unique(unit_scale)
    for (k in seq_along(scales)) {
      chosen <- plan$selected_units[unit_scale[plan$selected_units] ==
                                      scales[k]]
      group <- paste("chosen", scales[k], "units")
      style <- app_scale_style(k)
      map <- app_add_units(map, x, chosen, group, style$colour,
                           weight = 1 + k / 2, dash = style$dash)
      groups <- c(groups, group)
      legend[[length(legend) + 1L]] <- list(
        label = group, colour = style$colour, dash = style$dash,
        weight = 1 + k / 2)
    }
  }
  legend <- c(legend, list(
    list(label = "locked in", fill = app_locked_in_colour,
         colour = "#000000", opacity = 0.5),
    list(label = "locked out", fill = app_locked_out_colour,
         colour = "#000000", dash = "4 3", opacity = 0.5)))
  map <- app_add_legend(map, legend, "the plan")
  leaflet::addLayersControl(map, overlayGroups = c(groups, "locked units"),
                            options = leaflet::layersControlOptions(
                              collapsed = FALSE))
}

# The locked units on a map already drawn: those locked in the page, and
# those locked out by the page or, in the plan shown, by the excluded
# atoms they cover.
app_lock_layer <- function(proxy, x, locked_in, locked_out,
                           excluded_out = integer(0)) {
  proxy <- leaflet::clearGroup(proxy, "locked units")
  proxy <- app_add_units(proxy, x, locked_in, "locked units", "#000000",
                         fill = 0.5, weight = 2,
                         fill_colour = app_locked_in_colour,
                         label = paste("locked in: unit", locked_in))
  excluded_out <- setdiff(excluded_out, locked_out)
  out <- c(locked_out, excluded_out)
  proxy <- app_add_units(proxy, x, out, "locked units", "#000000",
                         fill = 0.5, weight = 2, dash = "4 3",
                         fill_colour = app_locked_out_colour,
                         label = paste0("locked out: unit ", out,
                                        ifelse(out %in% excluded_out,
                                               " (it covers excluded atoms)",
                                               "")))
  proxy
}

# The units of `scale` under a point given in longitude and latitude (none
# outside the atoms).
app_units_at <- function(x, lng, lat, scale) {
  grid <- atom_grid(x)
  point <- terra::project(terra::vect(cbind(lng, lat), crs = "EPSG:4326"),
                          terra::crs(grid))
  cell <- terra::cellFromXY(grid, terra::crds(point))
  atom <- match(cell, x$atom_cells)
  if (is.na(atom)) return(integer(0))
  units <- x$cover_by_atom[[atom]]
  as.integer(units[unit_scales(x)[units] == scale])
}

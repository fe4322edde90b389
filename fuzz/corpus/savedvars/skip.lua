CindermothDB = {
	["chars"] = {
		["A"] = {["share"] = {["me"] = true}, ["full"] = "A-R"},
		[5] = {["share"] = {["me"] = 1}},
		["B"] = 1,
	},
	["skip"] = {[5] = true, ["A"] = false, ["B"] = true},
}

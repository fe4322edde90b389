
CindermothDB = {
	["chars"] = {
		["Alpha-Realm"] = {
			["share"] = {
				["me"] = true,
				["drops"] = true,
			},
			["full"] = "Alpha-Realm",
			["name"] = "Alpha",
			["kc"] = {
				[1234] = 3,
				[448] = 12,
			},
			["recent"] = {
				"Linen Cloth", -- [1]
				"Copper Ore", -- [2]
			},
		},
		["Bravo-Realm"] = {
			["share"] = {
				["me"] = false,
				["drops"] = true,
			},
			["full"] = "Bravo-Realm",
		}, -- left out
		["Gamma-Realm"] = {
			["share"] = {
				["me"] = true,
			},
			["full"] = "Gamma-Realm",
		},
		["Delta-Realm"] = {
			["share"] = {
				["me"] = 1,
			},
		},
		["Echo-Realm"] = {
			["share"] = {
				["me"] = true,
			},
			["name"] = "Echo",
		},
	},
	["skip"] = {
		["Gamma-Realm"] = true,
		["Bravo-Realm"] = true,
		["Zulu-Realm"] = true,
		["Echo-Realm"] = false,
	},
	["ver"] = 3,
}
CindermothSettings = {
	["minimap"] = {
		["hide"] = false,
	},
}
